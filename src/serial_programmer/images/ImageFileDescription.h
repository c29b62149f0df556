#pragma once
// What GetImageFileInfo tells the host about an image file: an application
// module, else an OS image, else nothing. The record and its texts are
// allocated for the host, which releases them with FreeImageFileInfo.

#include "flintmark/FlintmarkAbi.h"

namespace flintmark {

// Null when the file cannot be read or is neither kind of image.
ImageFileInfo* DescribeImageFile(const char* path, bool keepRelocations);
// Releases what DescribeImageFile allocated (null is allowed).
void ReleaseImageFileInfo(ImageFileInfo* info);

}  // namespace flintmark
