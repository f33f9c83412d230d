find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
# Boost.Beast and Asio, header-only: zentrel-cloud's front and its sockets.
find_package(Boost 1.74 REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
# cpp-httplib listens with a backlog of 5 unless told otherwise: a burst of terminals (or a
# page's parallel calls) connecting at once would have connections reset before they are
# accepted. Every user of the header gets the same value.
set_property(TARGET PkgConfig::HTTPLIB APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS
             CPPHTTPLIB_LISTEN_BACKLOG=511)
pkg_check_modules(LIBXCRYPT REQUIRED IMPORTED_TARGET libxcrypt)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
if(ZENTREL_DESKTOP)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
endif()
if(ZENTREL_SANITIZE)
  # A sanitized build links the sanitizer runtime into every executable.
  add_link_options(-fsanitize=address,undefined)
endif()
