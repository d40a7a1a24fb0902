// The LZMA model's starting point; see lzma_model.h.
#include "encode/lzma_model.h"

static void setProbabilities(Probability* probabilities, unsigned count)
{
    for (unsigned i = 0; i < count; i++)
        probabilities[i] = PROBABILITY_HALF;
}

void initLzmaModel(LzmaModel* model, unsigned lc, unsigned lp, unsigned pb)
{
    // The model is all probabilities after the three settings; every one
    // starts at one half.
    Probability* first = &model->isMatch[0][0];
    setProbabilities(first, (unsigned)((Probability*)(model + 1) - first));
    model->literalContextBits = lc;
    model->literalPositionBits = lp;
    model->positionBits = pb;
}

void initLzmaCoderState(LzmaCoderState* coder)
{
    coder->state = 0;
    for (unsigned i = 0; i < LZMA_REPS; i++)
        coder->reps[i] = 0;
}
