// Korvan: the format loaders of the load chain whose readers are not built
// yet. Each declines every image (-1, no message, no base), as a reader does
// with an image that is not its format, so the chain goes on and a file
// nobody takes fails without a model. Remove each entry when its reader lands.
#include "KvModelLoaders.h"

int ModelLoader_ReadX(const ModelLoadSource*, int) { return -1; }
int ModelLoader_ReadPmx(const ModelLoadSource*, int) { return -1; }
int ModelLoader_ReadPmd(const ModelLoadSource*, int) { return -1; }
int ModelLoader_ReadVmdOnly(const ModelLoadSource*, int) { return -1; }
