// UAIL codec (being written).
#include "tvm/uail.h"

extern "C" {
// Holds the codec's shared state; UAIL_Init points the parser's result and write pointers at
// UailResult.
TUail Uail;
char UailResult[UAIL_BUF_SIZE];
char UailFrame[UAIL_BUF_SIZE];

void UAIL_Init(TUail *s) { s->pMainRes = UailResult; s->pWr = UailResult; }
int Uail_RepeatTx(void) { return 0; }
int IsRxUailOk(void) { return 0; }
int Uail_txI(int, int32_t) { return 0; }
}
