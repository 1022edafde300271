// A run that compares an installed tree with the new release the patch describes.
#pragma once

// Loads the patch without showing it, compares the tree at SourcePath with the release, and ends
// the process: status 0 when the tree is exactly the new release, 1 otherwise or when the patch
// carries no release manifest. Changes nothing; its only work file is the buffered patch.
[[noreturn]] void RunVerification();
