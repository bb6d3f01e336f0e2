#pragma once
// The embedded images: ":add.png", ":clear.png", ":output.png", ":about.png",
// ":pictavo.ico" and ":tersalo.ico". Nothing registers them implicitly.

namespace res_images {

// Registers the images with Qt's resource system; start-up calls it once.
void qInitResources();

// Withdraws them again. The program never does.
void qCleanupResources();

} // namespace res_images
