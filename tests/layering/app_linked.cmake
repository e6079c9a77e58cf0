# The desktop's shape: the program's own library at the top, above a view
# family and the theme every family links. A family that links the program
# fails, though no cycle is formed (yet: the program shows the family).
set(LAYERING_PACKAGES desktop_ui desktop_theme desktop_chat desktop_app)
set(LAYERING_TOP desktop_app)
foreach(p ui theme chat app)
  set(LAYERING_desktop_${p}_PREFIX "desktop/${p}/")
endforeach()
set(LAYERING_LINKS_desktop_theme desktop_ui)
set(LAYERING_LINKS_desktop_chat "desktop_theme;desktop_app")
set(LAYERING_LINKS_desktop_app "desktop_theme;desktop_ui")
