# The program's icon: data/vkrscaner.svg is its one source. rsvg-convert renders the
# bitmaps at build time; the window loads them from a Qt resource (Qt has no SVG reader
# in this stack) and cmake/Install.cmake installs the SVG and two of them.
find_program(VKR_RSVG_CONVERT rsvg-convert)
if(NOT VKR_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert not found: it renders the icon (scripts/install-deps installs librsvg2-bin)")
endif()

set(VKR_ICON_SVG ${PROJECT_SOURCE_DIR}/data/vkrscaner.svg)
set(VKR_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(VKR_ICON_SIZES 16 32 48 64 256)

# vkr_window_icon(TARGET): renders the bitmaps and puts them into TARGET's resources
# as :/icons/vkrscaner-<size>.png.
function(vkr_window_icon target)
  set(_pngs "")
  foreach(size ${VKR_ICON_SIZES})
    set(_png ${VKR_ICON_DIR}/vkrscaner-${size}.png)
    add_custom_command(OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VKR_ICON_DIR}
      COMMAND ${VKR_RSVG_CONVERT} --width ${size} --height ${size} --format png --output ${_png} ${VKR_ICON_SVG}
      DEPENDS ${VKR_ICON_SVG}
      COMMENT "Rendering the ${size} px icon"
      VERBATIM)
    list(APPEND _pngs ${_png})
  endforeach()
  qt_add_resources(${target} vkr_icons PREFIX /icons BASE ${VKR_ICON_DIR} FILES ${_pngs})
endfunction()
