# Compile options shared by every target of the project.
add_library(qw_options INTERFACE)
target_compile_definitions(qw_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_DISABLE_DEPRECATED_UP_TO=0x060400
  QT_NO_CONTEXTLESS_CONNECT
  QT_USE_QSTRINGBUILDER
  QT_NO_KEYWORDS
  QUILLWRIGHT_VERSION="${PROJECT_VERSION}")
target_compile_options(qw_options INTERFACE -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor
                                               -Woverloaded-virtual)
if(QW_WERROR)
  target_compile_options(qw_options INTERFACE -Werror)
endif()
if(QW_SANITIZE)
  # UBSan's "function" check is left out: clang 14 fails on every coroutine with it when the fuzzer's
  # coverage is on too ("Cannot represent a difference across sections").
  target_compile_options(qw_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                              -fno-sanitize-recover=undefined -fno-sanitize=function)
  target_link_options(qw_options INTERFACE -fsanitize=address,undefined)
  target_compile_definitions(qw_options INTERFACE QW_SANITIZED_BUILD)
endif()
if(QW_FUZZ)
  target_compile_options(qw_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
