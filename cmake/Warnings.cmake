# Warnings on and clean on both compilers; the helper is applied to every target of ours.
function(orva_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion -Werror=return-type
                                           # Asio's coroutine frame allocator trips a false
                                           # positive of GCC 12 in every awaitable.
                                           -Wno-mismatched-new-delete)
endfunction()
