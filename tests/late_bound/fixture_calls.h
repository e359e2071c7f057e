/*
 * Gives C++ callers C linkage for functions compiled as C.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int add_through_entry_point(int a, int b);
/* 0.5 + 1.25 + 2.0 + 38.25 */
double sum_through_entry_point(void);

#ifdef __cplusplus
}
#endif
