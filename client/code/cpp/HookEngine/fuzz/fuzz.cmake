# The hook engine's instruction-length decoder on the host (included by host/CMakeLists.txt): a
# fuzz target with Capstone as the oracle, and the decoder's table tests under the sanitizers.
set(HOOK_ENGINE ${CPP}/HookEngine)
lumivale_fuzz(fuzz_instruction_decoder
  SOURCES ${HOOK_ENGINE}/fuzz/InstructionDecoderFuzz.cpp ${HOOK_ENGINE}/InstructionDecoder.cpp ${HOOK_ENGINE}/Trampoline.cpp
  INCLUDES ${HOOK_ENGINE}
  CORPUS ${HOOK_ENGINE}/fuzz/corpus-decoder)
target_link_libraries(fuzz_instruction_decoder PRIVATE capstone)

if(NOT TARGET gtest_main)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
add_executable(instruction_decoder_host_tests ${HOOK_ENGINE}/test/InstructionDecoderTest.cpp
               ${HOOK_ENGINE}/InstructionDecoder.cpp ${HOOK_ENGINE}/Trampoline.cpp)
target_include_directories(instruction_decoder_host_tests PRIVATE ${HOOK_ENGINE})
target_compile_options(instruction_decoder_host_tests PRIVATE ${SAN} -Wall)
target_link_options(instruction_decoder_host_tests PRIVATE ${SAN})
target_link_libraries(instruction_decoder_host_tests PRIVATE gtest_main)
add_test(NAME instruction_decoder_host_tests COMMAND instruction_decoder_host_tests)
