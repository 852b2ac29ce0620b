// The x87 set's stream forms: the reference, each element exactly as the x87 routine of the
// operation on one element computes it.
#include "mxStream.h"
#include "mxX87.h"

namespace mx::x87 {

MX_STREAM_FORMS

}  // namespace mx::x87
