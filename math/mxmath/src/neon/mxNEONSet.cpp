// Installation of the NEON set: every slot from the pair family's routines (src/3dnow/, built
// over the NEON layer), the five of its extension shape over them.
#include "../3dnow/mx3DNow.h"
#include "../mxTable.h"

namespace mx {

void installNEONSet() { installPairSet(true); }

}  // namespace mx
