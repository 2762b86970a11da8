# pkg-config as CMake's own module finds it, each set of modules looked up once per configuration.
# The tree's folders look up the libraries they link under prefixes of their own (libtiff-4 in a
# dozen of them), and a look-up runs pkg-config about ten times. A look-up of modules already found
# under another prefix takes that one's results from the cache, where CMake keeps them, and only
# makes its own variables and imported target from them.
include(${CMAKE_ROOT}/Modules/FindPkgConfig.cmake)

# A macro, as the one it wraps: the results are variables of the caller.
macro(pkg_check_modules _kv_pkg_prefix)
  string(SHA1 _kv_pkg_key "${ARGN}")
  get_property(_kv_pkg_first GLOBAL PROPERTY KV_PKG_LOOKUP_${_kv_pkg_key})
  if(_kv_pkg_first AND NOT _kv_pkg_first STREQUAL _kv_pkg_prefix AND ${_kv_pkg_first}_FOUND)
    get_cmake_property(_kv_pkg_cached CACHE_VARIABLES)
    foreach(_kv_pkg_var IN LISTS _kv_pkg_cached)
      if(_kv_pkg_var MATCHES "^(__pkg_config_checked_|__pkg_config_arguments_)?${_kv_pkg_first}(_.*)?$")
        get_property(_kv_pkg_value CACHE ${_kv_pkg_var} PROPERTY VALUE)
        set(${CMAKE_MATCH_1}${_kv_pkg_prefix}${CMAKE_MATCH_2} "${_kv_pkg_value}" CACHE INTERNAL "")
      endif()
    endforeach()
  endif()
  # CMake's own look-up, which finds the results cached under this prefix and runs no pkg-config.
  _pkg_check_modules(${_kv_pkg_prefix} ${ARGN})
  if(NOT _kv_pkg_first AND ${_kv_pkg_prefix}_FOUND)
    set_property(GLOBAL PROPERTY KV_PKG_LOOKUP_${_kv_pkg_key} ${_kv_pkg_prefix})
  endif()
endmacro()
