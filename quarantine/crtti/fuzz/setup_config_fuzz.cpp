/*
 * Passes each libFuzzer input to ExerciseSetup as text, NUL bytes included.
 */
#include <cstdint>
#include <string>

#include "exercise_setup_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetupConfigFuzz::ExerciseSetup(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
