// Korvan: the format loaders of the load chain whose readers are not built
// yet. Each declines every image (-1, no message, no base), as a reader does
// with an image that is not its format, so the chain goes on and a file
// nobody takes fails without a model. They are weak: a reader's own
// definition replaces its entry when it is linked in. Remove this file once
// every reader exists.
#include "KvModelLoaders.h"

__attribute__((weak)) int ModelLoader_ReadX(const ModelLoadSource*, int) { return -1; }
__attribute__((weak)) int ModelLoader_ReadPmx(const ModelLoadSource*, int) { return -1; }
__attribute__((weak)) int ModelLoader_ReadPmd(const ModelLoadSource*, int) { return -1; }
__attribute__((weak)) int ModelLoader_ReadVmdOnly(const ModelLoadSource*, int) { return -1; }
