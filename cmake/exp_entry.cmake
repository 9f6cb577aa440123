# The exponential without the C library's errno wrapper (numeric/exp.hpp). On glibc the entry
# __exp_finite is no longer declared but still exported under the symbol version of the release
# that added it for the platform; each candidate version is tried by building and running
# exp_entry_probe.cpp, and the first that links and gives std::exp's results is kept. The result
# is cached; TESSARO_PLAIN_EXP=ON (or cross-compiling, where the probe cannot run) keeps std::exp.
#
#   tessaro_use_exp_entry(target)  gives target and its dependents TESSARO_EXP_FINITE_VERSION

option(TESSARO_PLAIN_EXP "Call std::exp even where a direct exponential entry is found" OFF)
# x86_64 exports the entry at GLIBC_2.15, the release that added it; ports younger than that at
# their first version, such as aarch64 at GLIBC_2.17.
set(TESSARO_EXP_FINITE_CANDIDATES "GLIBC_2.15;GLIBC_2.17" CACHE STRING
    "Symbol versions of __exp_finite to try, in order")

function(tessaro_probe_exp_entry out_var)
  foreach(version IN LISTS TESSARO_EXP_FINITE_CANDIDATES)
    set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/exp_entry/${version})
    file(WRITE ${dir}/probe.cpp
         "#define TESSARO_EXP_FINITE_VERSION \"${version}\"\n"
         "#include \"${PROJECT_SOURCE_DIR}/cmake/exp_entry_probe.cpp\"\n")
    try_run(ran compiled ${dir}/build ${dir}/probe.cpp
            CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}"
            CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON
            RUN_OUTPUT_VARIABLE run_output)
    if(compiled AND ran EQUAL 0)
      set(${out_var} ${version} PARENT_SCOPE)
      return()
    endif()
    if(compiled)
      message(STATUS "__exp_finite@${version} links but differs from std::exp: ${run_output}")
    endif()
  endforeach()
  set(${out_var} "" PARENT_SCOPE)
endfunction()

function(tessaro_use_exp_entry target)
  if(TESSARO_PLAIN_EXP OR CMAKE_CROSSCOMPILING)
    message(STATUS "Exponential: std::exp")
    return()
  endif()
  if(NOT DEFINED CACHE{TESSARO_EXP_FINITE_FOUND})
    tessaro_probe_exp_entry(found)
    set(TESSARO_EXP_FINITE_FOUND "${found}" CACHE INTERNAL "Version of __exp_finite found, or empty")
  endif()
  if(TESSARO_EXP_FINITE_FOUND)
    message(STATUS "Exponential: __exp_finite@${TESSARO_EXP_FINITE_FOUND}")
    target_compile_definitions(${target} PUBLIC
                               TESSARO_EXP_FINITE_VERSION="${TESSARO_EXP_FINITE_FOUND}")
  else()
    message(STATUS "Exponential: std::exp (no direct entry found)")
  endif()
endfunction()
