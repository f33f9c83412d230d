# zentrel_target_defaults(<target>): warnings, sanitizers and include root for our targets.
function(zentrel_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                         -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference)
  if(ZENTREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(ZENTREL_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                           -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# zentrel_library(<name> SOURCES ... DEPS ...): one static library per subsystem.
function(zentrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  zentrel_target_defaults(${name})
endfunction()
