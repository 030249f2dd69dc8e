// Compiled only so that its target builds the precompiled headers the other
// targets of the same flags reuse (cmake/build_speed.cmake).
