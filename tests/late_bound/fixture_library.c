/* A library that the fixture program loads while it runs: a plain function, a variadic one whose
   floating-point arguments arrive only when the count of vector registers that the caller puts in rax is
   passed on untouched, and a variable. Built a second time without the variadic function, as an older copy of
   itself. */
#include <stdarg.h>

int late_fixture_add(int a, int b) {
  return a + b;
}

#ifndef LATE_FIXTURE_OLDER
/* At an address whose low byte is 0: an entry point that jumped through rax would leave 0 there, and the
   function would then take its floating-point arguments for absent. */
__attribute__((aligned(256))) double late_fixture_sum(int count, ...) {
  va_list arguments;
  va_start(arguments, count);
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += va_arg(arguments, double);
  va_end(arguments);
  return sum;
}
#endif

int late_fixture_counter = 7;
