/*
 * Registers the embedded image tables from res_images_blocks.inc with Qt's resource system and
 * withdraws them, passing the same format version to both calls.
 */
#include "res_images.h"

#include <QtGlobal>

#include "res_images_blocks.inc"

// Declared in Qt's namespace so that the calls link to the functions Qt provides.
QT_BEGIN_NAMESPACE
bool qRegisterResourceData(int, const unsigned char*, const unsigned char*, const unsigned char*);
bool qUnregisterResourceData(int, const unsigned char*, const unsigned char*, const unsigned char*);
QT_END_NAMESPACE

namespace res_images {
namespace {
constexpr int format_version = 3;
}

void qInitResources()
{
    QT_PREPEND_NAMESPACE(qRegisterResourceData)(format_version, qt_resource_struct, qt_resource_name,
                                                qt_resource_data);
}

void qCleanupResources()
{
    QT_PREPEND_NAMESPACE(qUnregisterResourceData)(format_version, qt_resource_struct, qt_resource_name,
                                                  qt_resource_data);
}

} // namespace res_images
