/* The fixture program's calls into the library, in a static library of their own as the program's layers
   are. */
#include "fixture_calls.h"

int late_fixture_add(int a, int b);
double late_fixture_sum(int count, ...);

int add_through_entry_point(int a, int b) {
  return late_fixture_add(a, b);
}

double sum_through_entry_point(void) {
  return late_fixture_sum(4, 0.5, 1.25, 2.0, 38.25);
}
