/* A use that no entry point can serve: the variable's address is needed before the library is loaded. */
extern int late_fixture_counter;

int read_the_counter(void) {
  return late_fixture_counter;
}
