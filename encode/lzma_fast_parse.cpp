// The LZMA encoder's fast parse; see lzma_fast_parse.h.
#include "encode/lzma_fast_parse.h"

// True when distance `far` is so much further than `near` that a match
// one byte shorter at `near` is the better buy.
static inline int muchFurther(uint32_t near, uint32_t far)
{
    return (far >> 7) > near;
}

// A literal, or a short repeat where it costs less.
static uint32_t oneByte(LzmaParser* parser, const LzmaModel* model, const LzmaCoderState* coder, uint32_t position)
{
    const unsigned char* data = parser->data;
    uint32_t rep0 = coder->reps[0];
    if (rep0 >= position || data[position] != data[position - rep0 - 1])
        return singleLzmaStep(parser, LZMA_STEP_LITERAL, 1, 1);
    uint32_t state = coder->state;
    uint32_t posState = position & ((1u << model->positionBits) - 1);
    const Probability* probabilities = literalCoder((LzmaModel*)model, position, position ? data[position - 1] : 0);
    uint32_t literal = bitPrice(model->isMatch[state][posState], 0)
        + literalPrice(probabilities, data[position], data[position - rep0 - 1], state >= LZMA_LITERAL_STATES);
    uint32_t shortRep = bitPrice(model->isMatch[state][posState], 1) + shortRepPrice(model, state, posState);
    return shortRep < literal ? singleLzmaStep(parser, 0, 1, 1) : singleLzmaStep(parser, LZMA_STEP_LITERAL, 1, 1);
}

uint32_t parseLzmaFast(LzmaParser* parser, const LzmaModel* model, const LzmaCoderState* coder, uint32_t position)
{
    const unsigned char* data = parser->data;
    const LzmaMatch* matches = parser->matches;
    uint32_t count = takeLzmaMatches(parser);
    uint32_t left = parser->size - position;
    if (left < LZMA_MIN_MATCH)
        return singleLzmaStep(parser, LZMA_STEP_LITERAL, 1, 1);
    uint32_t longest = left < LZMA_MAX_MATCH ? left : (uint32_t)LZMA_MAX_MATCH;
    uint32_t nice = parser->niceLength;

    uint32_t repIndex;
    uint32_t repLength = longestLzmaRepeat(parser, coder, position, longest, &repIndex);
    if (repLength >= nice)
        return singleLzmaStep(parser, repIndex, repLength, 1);

    uint32_t mainLength = 0, mainDistance = 0;
    if (count) {
        mainLength = matches[count - 1].length;
        mainDistance = matches[count - 1].distance;
        if (mainLength >= nice) {
            mainLength = commonLength(data + position, data + position - mainDistance - 1, 0, longest);
            return singleLzmaStep(parser, mainDistance + LZMA_REPS, mainLength, 1);
        }
        // A match one byte shorter at a much nearer distance is cheaper.
        while (count > 1 && matches[count - 2].length + 1 == mainLength
               && muchFurther(matches[count - 2].distance, mainDistance)) {
            count--;
            mainLength = matches[count - 1].length;
            mainDistance = matches[count - 1].distance;
        }
        if (mainLength == LZMA_MIN_MATCH && mainDistance >= 0x80)
            mainLength = 1;
    }
    if (repLength >= LZMA_MIN_MATCH
        && (repLength + 1 >= mainLength || (repLength + 2 >= mainLength && mainDistance >= (1u << 9))
            || (repLength + 3 >= mainLength && mainDistance >= (1u << 15))))
        return singleLzmaStep(parser, repIndex, repLength, 1);
    if (mainLength < LZMA_MIN_MATCH || left <= 2)
        return oneByte(parser, model, coder, position);

    // A look at the next position: a literal now when it does better.
    count = findLzmaMatches(&parser->finder, parser->pending);
    parser->pendingCount = count;
    parser->hasPending = 1;
    if (count) {
        uint32_t nextLength = parser->pending[count - 1].length;
        uint32_t nextDistance = parser->pending[count - 1].distance;
        if ((nextLength >= mainLength && nextDistance < mainDistance)
            || (nextLength == mainLength + 1 && !muchFurther(mainDistance, nextDistance))
            || nextLength > mainLength + 1
            || (nextLength + 1 >= mainLength && mainLength >= 3 && muchFurther(nextDistance, mainDistance)))
            return oneByte(parser, model, coder, position);
    }
    uint32_t next = position + 1;
    for (uint32_t index = 0; index < LZMA_REPS; index++) {
        uint32_t distance = coder->reps[index];
        if (distance < next
            && commonLength(data + next, data + next - distance - 1, 0, mainLength - 1) == mainLength - 1)
            return oneByte(parser, model, coder, position);
    }
    parser->hasPending = 0;
    return singleLzmaStep(parser, mainDistance + LZMA_REPS, mainLength, 2);
}
