# Deployment settings: compiled into one generated header, never read from disk at run time.
# Release defaults are placeholders under reserved names; test builds point at servers on 127.0.0.1
# that the tests start themselves.
if(BRIMLA_TESTING)
  set(_api "https://127.0.0.1:47443")
  set(_status "127.0.0.1")
  set(_site "127.0.0.1")
  set(_images "127.0.0.1")
  set(_static "*.static.brimla.test")
  set(_video "127.0.0.1")
  set(_download "https://127.0.0.1:47444")
else()
  set(_api "https://api.brimla.example")
  set(_status "status.brimla.example")
  set(_site "www.brimla.example")
  set(_images "images.search.example")
  set(_static "*.static.example")
  set(_video "video-embed.example")
  set(_download "https://download.brimla.example")
endif()

set(BRIMLA_ABOUT_TEXT "Your private AI assistant" CACHE STRING "Further line of text in the about box")
set(BRIMLA_API_ORIGIN "${_api}" CACHE STRING "Origin of the service API")
set(BRIMLA_STATUS_HOST "${_status}" CACHE STRING "Host of the service status notices")
set(BRIMLA_SITE_HOST "${_site}" CACHE STRING "Host of the product web site")
set(BRIMLA_IMAGE_HOST "${_images}" CACHE STRING "Image host of the web-search provider")
set(BRIMLA_STATIC_HOSTS "${_static}" CACHE STRING "Static-content hosts pattern (leading *.)")
set(BRIMLA_VIDEO_EMBED_HOST "${_video}" CACHE STRING "Privacy-enhanced embed host of the video service")
set(BRIMLA_DOWNLOAD_SERVER "${_download}" CACHE STRING "Origin of the download server")
set(BRIMLA_UPDATE_PUBKEY "" CACHE STRING "Base64 of the minisign public-key file of updates")
set(BRIMLA_INSTALLER_ROOT_PEM "" CACHE STRING
    "Certificate of the installer signing root as PEM, its line breaks written as spaces")
set(BRIMLA_INSTALLER_ROOT_THUMBPRINT "" CACHE STRING "SHA-1 thumbprint of the installer signing root")
set(BRIMLA_INSTALLER_SIGNER "" CACHE STRING "Subject name of the installer signer")
set(BRIMLA_INSTALLER_TIMESTAMP_ROOTS_PEM "" CACHE STRING
    "Certificates of further roots trusted for installer time stamps as PEM, line breaks written as spaces")
set(BRIMLA_MICROSOFT_CLIENT_ID "5b9e2c47-81fd-4a36-b0d2-7c4e91a83f56" CACHE STRING
    "Application (client) id of the program as a public client of the Microsoft identity platform")
set(BRIMLA_GOOGLE_CLIENT_ID "" CACHE STRING "Google OAuth client id")
set(BRIMLA_GOOGLE_PICKER_API_KEY "" CACHE STRING "Google Picker API key")
set(BRIMLA_GOOGLE_APP_ID "" CACHE STRING "Google app id")

# Installer signatures chain only to these roots. The cache keeps no line breaks (it cuts a value at the
# first one), so PEM is written on one line; the header gets the text as it is checked here.
function(brimla_check_pem variable single)
  set(pem "${${variable}}")
  if(pem MATCHES "[\r\n]")
    message(FATAL_ERROR "${variable} holds a line break, which the CMake cache cannot keep: write the PEM "
                        "on one line with its line breaks as spaces (tr '\\n' ' ' < root.pem)")
  endif()
  set(block "-----BEGIN CERTIFICATE-----[A-Za-z0-9+/= \t]+-----END CERTIFICATE-----")
  string(REGEX REPLACE "${block}" "" rest "${pem}")
  string(REGEX MATCHALL "${block}" blocks "${pem}")
  list(LENGTH blocks count)
  if(NOT rest MATCHES "^[ \t]*$")
    message(FATAL_ERROR "${variable} is not PEM certificate blocks on one line")
  elseif(single AND count GREATER 1)
    message(FATAL_ERROR "${variable} holds more than one certificate")
  endif()
endfunction()
brimla_check_pem(BRIMLA_INSTALLER_ROOT_PEM TRUE)
brimla_check_pem(BRIMLA_INSTALLER_TIMESTAMP_ROOTS_PEM FALSE)

set(BRIMLA_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file(${CMAKE_SOURCE_DIR}/cmake/deployment_settings.h.in
               ${BRIMLA_GENERATED_DIR}/deployment_settings.h @ONLY)
