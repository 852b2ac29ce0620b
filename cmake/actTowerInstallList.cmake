# The list of what an install of the package wrote into its prefix, kept in the prefix itself:
# `make uninstall PREFIX=...` (scripts/uninstall.sh) removes the package by it, whichever build
# installed it. The list names every file, then every folder the install created (each with a
# '/' at its end, the prefix itself among them when the install made it), and last the list
# itself. A folder that was there before the install, even an empty one (a fresh system's
# /usr/local/include), is never listed, so an uninstall leaves it where it was.
#
# actTower_install_list_begin(LIST file FOLDERS folder... OWNED folder...), before every other
# install rule, notes which folders are there. LIST is where the list goes, FOLDERS the folders
# files go into directly, OWNED those that hold only the package's own files (any folder below
# them may be one the install makes); all relative to the prefix.
# actTower_install_list_end(), after every other install rule, writes the list.
#
# Under DESTDIR, the files go into a staging tree and the list names them as they will stand
# once the tree is in place, without DESTDIR; only the package's own folders (OWNED and below)
# are listed then, since the staging tree says nothing of which shared folders the target
# system has.
set(actTower_install_list_steps ${CMAKE_CURRENT_LIST_DIR}/actTowerInstallListSteps.cmake)

function(actTower_install_list_begin)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "LIST" "FOLDERS;OWNED")
  install(CODE "set(actTower_list_file [[${arg_LIST}]])
set(actTower_list_folders [[${arg_FOLDERS}]])
set(actTower_list_owned [[${arg_OWNED}]])
set(actTower_list_step begin)
include([[${actTower_install_list_steps}]])")
endfunction()

function(actTower_install_list_end)
  install(CODE "set(actTower_list_step end)
include([[${actTower_install_list_steps}]])")
endfunction()
