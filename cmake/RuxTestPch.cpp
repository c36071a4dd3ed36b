// The source of the test programs' precompiled header target (cmake/RuxModule.cmake): it has
// nothing of its own to compile.
