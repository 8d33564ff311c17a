// Korvan: the count of model core steps not built yet that a ReadModel
// conversion ran into. The conversion fails when it moves, so it never hands
// out a model base that was not fully set up.
#include "KvModelReadModel.h"

int ReadModel_PendingStepCalls = 0;
