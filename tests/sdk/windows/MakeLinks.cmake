# Links for the Windows layer's tests, made on the build machine: a Windows program under
# Wine 8 cannot make them. DIR gets target.txt, a folder, a symbolic link to each, and a
# second link to target.txt.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/folder)
file(WRITE ${DIR}/target.txt "the link's target")
file(CREATE_LINK target.txt ${DIR}/fileLink.txt SYMBOLIC)
file(CREATE_LINK target.txt ${DIR}/nameLink.txt SYMBOLIC)
file(CREATE_LINK folder ${DIR}/folderLink SYMBOLIC)
