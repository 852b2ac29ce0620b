// A class that derives from an engine class without declaring its own deleting destructor,
// deleted through its base as an engine deletes it: the process ends, naming the class, rather
// than destroy only the base's part.
#include <string>

#include "kivQObjClass.h"

struct Forgetful : kivObj {
  using kivObj::kivObj;
  std::string held = "a text the base's destructor would leave behind";
};

int main() {
  kivObjClass cls;
  kivObj* object = KIV_NEW Forgetful(&cls);
  kivDelete(object);
  return 0;
}
