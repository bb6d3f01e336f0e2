#pragma once
// The two conversions that the workers run, one image file each. Both run to
// completion on the calling thread and never throw. On failure they print
// one line on standard output (the error behind the operation's prefix) and
// return false; a failed call leaves no destination file behind.
//
// The source is opened by its content and decoded completely before the
// destination is touched; the new file's bytes are built in memory and
// appear at `dstfile` only when complete, never replacing a file there.
// Paths are UTF-8.

#include <string>

// Writes the ICO file of the source image at `dstfile`.
bool image2icon(const std::string& srcfile, const std::string& dstfile);

// Writes an optimised copy of the source at `dstfile`, in the format that
// its extension names (".png", ".jpg"/".jpeg", ".ico"): PNG with the
// smallest compression, JPEG baseline at `quality` with the comment only,
// ICO exactly as image2icon writes it.
bool optimizeImage(const std::string& srcfile, const std::string& dstfile, int quality = 50);
