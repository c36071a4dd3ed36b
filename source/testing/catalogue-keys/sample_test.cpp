// A test of the checker's fixture: its keys are no use of the program.
const char* kOnlyInATest = "APP_STRINGS_ONLY_IN_A_TEST";
