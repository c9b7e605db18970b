# Fuzz target of the launcher's text rules (included by host/CMakeLists.txt).
set(LAUNCHER_DIR ${LUMIVALE_ROOT}/launcher)
lumivale_fuzz(fuzz_launcher_rules
  SOURCES ${LAUNCHER_DIR}/fuzz/launcher_rules_fuzz.cpp ${LAUNCHER_DIR}/LauncherRules.cpp
  INCLUDES ${LAUNCHER_DIR})
