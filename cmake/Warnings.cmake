function(brimla_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                         -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
                         -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(BRIMLA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
