// The version of the library, for a host to compare with the header it was
// built against. CMake passes the project version in as CSV_LIBRARY_VERSION.
#include "CSV.h"

extern "C" {

CSV_API const char *CsvParser_getVersion() {
    return CSV_LIBRARY_VERSION;
}

} // extern "C"
