# Header-only Boost and nlohmann/json. The Windows build must not see the whole of
# /usr/include (glibc headers would shadow mingw's), so it gets a private folder holding
# only links to the two libraries.
add_library(orva_deps INTERFACE)
find_package(Threads REQUIRED)
target_link_libraries(orva_deps INTERFACE Threads::Threads)

if(WIN32)
  set(_inc "${CMAKE_BINARY_DIR}/deps-include")
  file(MAKE_DIRECTORY "${_inc}")
  foreach(_lib boost nlohmann)
    if(NOT EXISTS "${_inc}/${_lib}")
      file(CREATE_LINK "/usr/include/${_lib}" "${_inc}/${_lib}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(orva_deps SYSTEM INTERFACE "${_inc}")
  target_compile_definitions(orva_deps INTERFACE _WIN32_WINNT=0x0A00 UNICODE _UNICODE
                                                 WIN32_LEAN_AND_MEAN NOMINMAX)
  # Static runtime: the executable then imports nothing but system DLLs.
  target_link_options(orva_deps INTERFACE -static -static-libgcc -static-libstdc++)
  # Boost 1.74 uses std::exchange and friends without including <utility>.
  target_compile_options(orva_deps INTERFACE -include utility)
else()
  # Boost 1.74 uses std::exchange and friends without including <utility>.
  target_compile_options(orva_deps INTERFACE -include utility)
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Boost 1.74 only looks for the coroutine support of clang in libc++; with libstdc++
  # the standard <coroutine> works as well, so Asio's awaitables are switched on by hand.
  target_compile_definitions(orva_deps INTERFACE BOOST_ASIO_HAS_CO_AWAIT=1)
endif()
