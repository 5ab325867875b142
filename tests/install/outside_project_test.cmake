# Builds the engine as an outside project sees it: a plain Release build (no sanitizer, link-
# time optimisation as the engine's Release has it) installed into a prefix of its own, then
# the examples of docs/cursor-guide.md and docs/components-guide.md as programs of another
# project that finds the package, with g++ and, where it is installed, with clang++ (the
# archives must not need GCC's linker plugin). Each program runs and must print what its
# guide says the example gives.
#
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DC_COMPILER=... -DCXX_COMPILER=... -DGENERATOR=...
#       -P outside_project_test.cmake
foreach(var SOURCE_DIR WORK_DIR C_COMPILER CXX_COMPILER GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "outside_project_test: ${var} is not set")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
endfunction()

# Half the cores: the other tests run beside this build.
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
math(EXPR jobs "(${cores} + 1) / 2")
set(engine_build ${WORK_DIR}/engine)
set(prefix ${WORK_DIR}/prefix)

# The engine's build stays between runs (a rerun builds what changed); the prefix is new.
file(REMOVE_RECURSE ${prefix})
run("configuring the engine" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${engine_build}
    -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DQUARNE_SANITIZE=OFF -DQUARNE_BUILD_TESTS=OFF
    -DQUARNE_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=${prefix})
run("building the engine" ${CMAKE_COMMAND} --build ${engine_build} -j ${jobs})
run("installing the engine" ${CMAKE_COMMAND} --install ${engine_build})

# A fenced block of a guide as it stands: the first one that opens with fence (```cpp for the
# example), at or after the text after (empty: from the start).
function(guide_block guide fence after out)
  file(READ ${SOURCE_DIR}/docs/${guide} text)
  if(after)
    string(FIND "${text}" "${after}" from)
    if(from LESS 0)
      message(FATAL_ERROR "docs/${guide} holds no \"${after}\"")
    endif()
    string(SUBSTRING "${text}" ${from} -1 text)
  endif()
  string(FIND "${text}" "${fence}\n" start)
  if(start LESS 0)
    message(FATAL_ERROR "docs/${guide} holds no ${fence} block")
  endif()
  string(LENGTH "${fence}\n" skip)
  math(EXPR start "${start} + ${skip}")
  string(SUBSTRING "${text}" ${start} -1 block)
  string(FIND "${block}" "```" end)
  string(SUBSTRING "${block}" 0 ${end} block)
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

# The guides' examples: their first C++ blocks. The components guide lists what its example
# returns in the plain block after "It returns".
guide_block(cursor-guide.md "```cpp" "" example)
file(WRITE ${WORK_DIR}/guide_example.cpp "${example}")
guide_block(components-guide.md "```cpp" "" example)
file(WRITE ${WORK_DIR}/components_example.cpp "${example}")
guide_block(components-guide.md "```" "It returns" components_expected)

find_program(GXX g++)
find_program(CLANGXX clang++)
set(compilers ${GXX})
if(NOT GXX)
  set(compilers ${CXX_COMPILER})
endif()
if(CLANGXX)
  list(APPEND compilers ${CLANGXX})
else()
  message(STATUS "clang++ not found: the outside project is built with ${compilers} only")
endif()

foreach(compiler IN LISTS compilers)
  get_filename_component(name ${compiler} NAME)
  set(build ${WORK_DIR}/outside-${name})
  set(data ${WORK_DIR}/data-${name})
  file(REMOVE_RECURSE ${build} ${data})
  file(MAKE_DIRECTORY ${data})
  run("configuring the outside project with ${name}" ${CMAKE_COMMAND}
      -S ${CMAKE_CURRENT_LIST_DIR}/outside -B ${build} -G ${GENERATOR}
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${compiler}
      -DCMAKE_PREFIX_PATH=${prefix} -DGUIDE_EXAMPLE=${WORK_DIR}/guide_example.cpp
      -DCOMPONENTS_EXAMPLE=${WORK_DIR}/components_example.cpp)
  run("building the outside project with ${name}" ${CMAKE_COMMAND} --build ${build})
  execute_process(COMMAND ${build}/guide_example ${data} RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR NOT output STREQUAL "Jules\nMira\n")
    message(FATAL_ERROR "the guide's example built with ${name} gave (${result}):\n"
                        "${output}${errors}")
  endif()
  message(STATUS "the guide's example built with ${name} against the installed package: ok")

  file(REMOVE_RECURSE ${data})
  file(MAKE_DIRECTORY ${data})
  execute_process(COMMAND ${build}/components_example ${data} RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR NOT output STREQUAL "${components_expected}")
    message(FATAL_ERROR "the components guide's example built with ${name} gave (${result}):\n"
                        "${output}${errors}\nwhere the guide says:\n${components_expected}")
  endif()
  message(STATUS "the components guide's example built with ${name}: ok")
endforeach()
