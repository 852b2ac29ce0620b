# Links for the Windows layer's tests, made on the build machine: a Windows program under
# Wine 8 cannot make them. DIR gets target.txt, a folder, and a symbolic link to each.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/folder)
file(WRITE ${DIR}/target.txt "the link's target")
file(CREATE_LINK target.txt ${DIR}/fileLink.txt SYMBOLIC)
file(CREATE_LINK folder ${DIR}/folderLink SYMBOLIC)
