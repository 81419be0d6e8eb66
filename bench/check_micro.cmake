# Runs the microbenchmarks at a tiny size and checks that their JSON report parses and holds
# every expected benchmark with its counters. Nothing here judges a time.
#   cmake -DBENCH=<exe> -DFILTER=<regex> -DOUT=<json> -P check_micro.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE ${OUT})
execute_process(COMMAND ${BENCH} --benchmark_filter=${FILTER} --benchmark_min_time=0.001
                        --benchmark_out=${OUT} --benchmark_out_format=json
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "microbenchmarks exited with ${rc}")
endif()
file(READ ${OUT} report)

function(json_get out)
  string(JSON value ERROR_VARIABLE err GET "${report}" ${ARGN})
  if(err)
    message(FATAL_ERROR "report: ${err}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(require_number index key)
  string(JSON kind ERROR_VARIABLE err TYPE "${report}" benchmarks ${index} ${key})
  if(err OR NOT kind STREQUAL "NUMBER")
    message(FATAL_ERROR "benchmark ${index}: ${key} is not a number (${kind}${err})")
  endif()
endfunction()

# Name of each expected benchmark and the counters it must report.
set(expected
    "BM_bucket_sort/1000/2:ns_per_col" "BM_bucket_sort/1000/64:ns_per_col"
    "BM_restore_order/1000/2:ns_per_col" "BM_restore_order/1000/64:ns_per_col"
    "BM_random_draw:ns_per_draw" "BM_random_draws/256:ns_per_draw"
    "BM_statistics_record:ns_per_value"
    "BM_pref_pass/8/1:us_per_placement,buckets,unplaced"
    "BM_pref_pass/8/4:us_per_placement,buckets,unplaced"
    "BM_pref_pass/256/1:us_per_placement,buckets,unplaced"
    "BM_pref_pass/256/4:us_per_placement,buckets,unplaced")

string(JSON count ERROR_VARIABLE err LENGTH "${report}" benchmarks)
if(err)
  message(FATAL_ERROR "report has no benchmark list: ${err}")
endif()
list(LENGTH expected nexpected)
if(NOT count EQUAL nexpected)
  message(FATAL_ERROR "expected ${nexpected} benchmarks, the report has ${count}")
endif()

set(seen)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  json_get(name benchmarks ${i} name)
  set(entry)
  foreach(e IN LISTS expected)
    string(REGEX MATCH "^([^:]+):(.*)$" _ "${e}")
    if(CMAKE_MATCH_1 STREQUAL name)
      set(entry "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(NOT entry)
    message(FATAL_ERROR "unexpected benchmark ${name}")
  endif()
  list(APPEND seen ${name})
  foreach(key real_time cpu_time iterations)
    require_number(${i} ${key})
  endforeach()
  string(REPLACE "," ";" counters "${entry}")
  foreach(key IN LISTS counters)
    require_number(${i} ${key})
  endforeach()
  # The synthetic placement tables hold nproc x attempts buckets.
  if(name MATCHES "^BM_pref_pass/([0-9]+)/([0-9]+)$")
    math(EXPR nbtot "${CMAKE_MATCH_1} * ${CMAKE_MATCH_2}")
    json_get(buckets benchmarks ${i} buckets)
    if(NOT buckets EQUAL nbtot)
      message(FATAL_ERROR "${name}: ${buckets} buckets, expected ${nbtot}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES seen)
list(LENGTH seen nseen)
if(NOT nseen EQUAL nexpected)
  message(FATAL_ERROR "a benchmark appears twice: ${seen}")
endif()
message(STATUS "microbenchmark report: ${count} benchmarks parsed")
