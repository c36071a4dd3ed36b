// Test support of the checker's fixture: its keys are no use of the program.
const char* kOnlyInSupport = "APP_STRINGS_ONLY_IN_TEST_SUPPORT";
