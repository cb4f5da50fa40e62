# An operator's daemon and configuration changes, refused across the pages.
zep_add_test(operator_actions_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/operator_actions_test.cc
             LIBS zep_pages_shares zep_pages_bindings zep_pages_browse zep_messages_filelocks
                  zep_pages_config zep_pages_connections qav)
if(TARGET operator_actions_test)
  add_dependencies(operator_actions_test zepsim)
endif()
