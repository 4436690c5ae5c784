// Test-only program: the frontend over the fake suite.
#include "frontend/fe_adapter.h"
#include "tests/frontend/fake_suite.h"

int main(int argc, char **argv) { return fe_run_suite(&fake_suite, argc, argv); }
