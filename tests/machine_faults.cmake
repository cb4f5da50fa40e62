# Faults of the machine end to end: a full volume, a killed host, a killed
# daemon, a full disk under the audit trail.
zep_add_e2e_test(machine_faults_e2e_test
                 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/machine_faults_e2e_test.cc)
if(TARGET machine_faults_e2e_test)
  add_dependencies(machine_faults_e2e_test qavhost zepsim zep_catalogue)
endif()
