# The e-mail add-in's text rules on the host (included by host/CMakeLists.txt): a fuzz target over
# arbitrary requests and attachment names, and the rules' tests under the sanitizers.
set(MAILPLUG ${CPP}/mailplug)
lumivale_fuzz(fuzz_mail_rules
  SOURCES ${MAILPLUG}/fuzz/MailRulesFuzz.cpp ${MAILPLUG}/MailRules.cpp
  INCLUDES ${MAILPLUG})

if(NOT TARGET gtest_main)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
add_executable(mail_rules_host_tests ${MAILPLUG}/test/MailRulesTest.cpp ${MAILPLUG}/MailRules.cpp)
target_include_directories(mail_rules_host_tests PRIVATE ${MAILPLUG})
target_compile_options(mail_rules_host_tests PRIVATE ${SAN} -Wall)
target_link_options(mail_rules_host_tests PRIVATE ${SAN})
target_link_libraries(mail_rules_host_tests PRIVATE gtest_main)
add_test(NAME mail_rules_host_tests COMMAND mail_rules_host_tests)

# The outgoing footer's text rules: a fuzz target over bodies, footers and replies; their tests and
# those of the scans' rules.
lumivale_fuzz(fuzz_mail_footer
  SOURCES ${MAILPLUG}/fuzz/MailFooterFuzz.cpp ${MAILPLUG}/MailFooter.cpp
  INCLUDES ${MAILPLUG})
add_executable(mail_footer_host_tests ${MAILPLUG}/test/MailFooterTest.cpp ${MAILPLUG}/test/MailScanTest.cpp
               ${MAILPLUG}/MailFooter.cpp ${MAILPLUG}/MailScan.cpp)
target_include_directories(mail_footer_host_tests PRIVATE ${MAILPLUG})
target_compile_options(mail_footer_host_tests PRIVATE ${SAN} -Wall)
target_link_options(mail_footer_host_tests PRIVATE ${SAN})
target_link_libraries(mail_footer_host_tests PRIVATE gtest_main)
add_test(NAME mail_footer_host_tests COMMAND mail_footer_host_tests)

# Footer removal benchmark (optimised, no sanitizers): prints the time to remove old footer blocks
# from a large body; `mail_footer_bench` without argument runs the full one (20,000 blocks).
add_executable(mail_footer_bench ${MAILPLUG}/test/MailFooterBench.cpp ${MAILPLUG}/MailFooter.cpp)
target_include_directories(mail_footer_bench PRIVATE ${MAILPLUG})
target_compile_options(mail_footer_bench PRIVATE -O2 -Wall)
add_test(NAME mail_footer_bench COMMAND mail_footer_bench 2000)
