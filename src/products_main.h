#pragma once
// Start-up: from a launch of the process to the running main window.

#include <QString>

namespace products {

// Creates the application object (with no arguments), the product whose
// class name is `name` (case-sensitive), PRODUCT and PROFILE, registers the
// embedded images, shows the main window and runs the event loop until it
// ends. Returns at once, creating nothing, when no product has that name.
// Call it once per process, after load_common(); errors reach the caller.
void main(const QString& name = {});

} // namespace products
