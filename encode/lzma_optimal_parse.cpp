// The LZMA encoder's optimal parse; see lzma_optimal_parse.h.
#include "encode/lzma_optimal_parse.h"

#include <string.h>

// What the parse of one block looks at: the model, the block's start,
// and at the node being extended its position and coder state.
struct ParseContext {
    LzmaParser* parser;
    const LzmaModel* model;
    const unsigned char* data;
    uint32_t start;
    uint32_t positionMask;
    uint32_t lengthEnd;         // the furthest node reached so far
};

static inline uint32_t isMatchPrice(const LzmaModel* model, uint32_t state, uint32_t posState, uint32_t bit)
{
    return bitPrice(model->isMatch[state][posState], bit);
}

// The bits after isMatch that pick repeat distance `index` for a match of
// 2 or more bytes.
static inline uint32_t repIndexPrice(const LzmaModel* model, uint32_t index, uint32_t state, uint32_t posState)
{
    uint32_t price = bitPrice(model->isRep[state], 1);
    if (index == 0)
        return price + bitPrice(model->isRepG0[state], 0) + bitPrice(model->isRep0Long[state][posState], 1);
    price += bitPrice(model->isRepG0[state], 1);
    if (index == 1)
        return price + bitPrice(model->isRepG1[state], 0);
    return price + bitPrice(model->isRepG1[state], 1) + bitPrice(model->isRepG2[state], index - 2);
}

// The literal at `position` in coder state `state` with last distance `rep0`.
static inline uint32_t literalCost(const ParseContext* context, uint32_t position, uint32_t state, uint32_t rep0)
{
    const unsigned char* data = context->data;
    const LzmaModel* model = context->model;
    uint32_t previous = position ? data[position - 1] : 0;
    const Probability* probabilities = literalCoder((LzmaModel*)model, position, previous);
    uint32_t matched = state >= LZMA_LITERAL_STATES;
    uint32_t matchByte = matched ? data[position - rep0 - 1] : 0;
    return isMatchPrice(model, state, position & context->positionMask, 0)
        + literalPrice(probabilities, data[position], matchByte, (int)matched);
}

static inline void reachNode(ParseContext* context, uint32_t node)
{
    LzmaParseNode* nodes = context->parser->nodes;
    while (context->lengthEnd < node)
        nodes[++context->lengthEnd].price = PRICE_INFINITE;
}

// Takes the step to `node` when it is cheaper than the best found so far.
static inline void offerStep(ParseContext* context, uint32_t node, uint32_t price, uint32_t from, uint32_t op,
                             uint32_t length, uint32_t tail)
{
    LzmaParseNode* target = context->parser->nodes + node;
    if (price < target->price) {
        target->price = price;
        target->from = from;
        target->op = op;
        target->length = length;
        target->tail = tail;
    }
}

// The coder state after `op` of `length` from `state` and `reps`.
static void applyStep(uint32_t* state, uint32_t* reps, uint32_t op, uint32_t length)
{
    if (length == 0)
        return;
    if (op == LZMA_STEP_LITERAL) {
        *state = stateAfterLiteral(*state);
    } else if (op < LZMA_REPS) {
        if (op == 0 && length == 1) {
            *state = stateAfterShortRep(*state);
            return;
        }
        uint32_t distance = reps[op];
        for (uint32_t i = op; i > 0; i--)
            reps[i] = reps[i - 1];
        reps[0] = distance;
        *state = stateAfterRep(*state);
    } else {
        reps[3] = reps[2];
        reps[2] = reps[1];
        reps[1] = reps[0];
        reps[0] = op - LZMA_REPS;
        *state = stateAfterMatch(*state);
    }
}

// Works out the coder state at `node` from the step that reached it.
static void arriveAt(LzmaParseNode* nodes, uint32_t node)
{
    LzmaParseNode* here = nodes + node;
    const LzmaParseNode* from = nodes + here->from;
    uint32_t state = from->state;
    memcpy(here->reps, from->reps, sizeof here->reps);
    applyStep(&state, here->reps, here->op, here->length);
    if (here->tail)
        state = stateAfterRep(stateAfterLiteral(state));
    here->state = state;
}

// After a step of `length` from node `node` that leaves the coder in
// `state` with newest distance `rep0`: a literal, then a repeat of rep0
// for as long as it matches, if at least 2 bytes do. `price` is the
// step's own; `limit` caps the bytes after `node` the whole may cover.
static void offerLiteralThenRep0(ParseContext* context, uint32_t node, uint32_t price, uint32_t op, uint32_t length,
                                 uint32_t state, uint32_t rep0, uint32_t limit)
{
    if (length + 1 + LZMA_MIN_MATCH > limit)
        return;
    uint32_t literalAt = context->start + node + length;
    const unsigned char* data = context->data;
    uint32_t afterLiteral = literalAt + 1;
    if (rep0 >= afterLiteral)
        return;
    uint32_t tailLimit = limit - length - 1;
    if (tailLimit > LZMA_MAX_MATCH)
        tailLimit = LZMA_MAX_MATCH;
    if (tailLimit > context->parser->niceLength)
        tailLimit = context->parser->niceLength;
    uint32_t tail = commonLength(data + afterLiteral, data + afterLiteral - rep0 - 1, 0, tailLimit);
    if (tail < LZMA_MIN_MATCH)
        return;
    const LzmaModel* model = context->model;
    price += literalCost(context, literalAt, state, rep0);
    state = stateAfterLiteral(state);
    uint32_t posState = afterLiteral & context->positionMask;
    price += isMatchPrice(model, state, posState, 1) + repIndexPrice(model, 0, state, posState)
        + context->parser->prices.repLength[posState][tail - LZMA_MIN_MATCH];
    uint32_t target = node + length + 1 + tail;
    reachNode(context, target);
    offerStep(context, target, price, node, op, length, tail);
}

// Every step out of `node`, whose coder state is known, given the
// matches found at its position.
static void extendNode(ParseContext* context, uint32_t node, const LzmaMatch* matches, uint32_t count)
{
    LzmaParser* parser = context->parser;
    const LzmaModel* model = context->model;
    const unsigned char* data = context->data;
    const LzmaParseNode* here = parser->nodes + node;
    uint32_t position = context->start + node;
    uint32_t posState = position & context->positionMask;
    uint32_t state = here->state;
    uint32_t price = here->price;
    uint32_t rep0 = here->reps[0];
    uint32_t currentByte = data[position];
    int rep0Valid = rep0 < position;
    uint32_t matchByte = rep0Valid ? data[position - rep0 - 1] : currentByte ^ 1;

    uint32_t literalPrice = price + literalCost(context, position, state, rep0);
    reachNode(context, node + 1);
    offerStep(context, node + 1, literalPrice, node, LZMA_STEP_LITERAL, 1, 0);
    uint32_t matchPrice = price + isMatchPrice(model, state, posState, 1);
    if (matchByte == currentByte)
        offerStep(context, node + 1, matchPrice + shortRepPrice(model, state, posState), node, 0, 1, 0);

    uint32_t left = parser->size - position;
    uint32_t limit = LZMA_PARSE_NODES - 1 - node;     // bytes any step from here may cover
    if (limit > left)
        limit = left;
    if (limit < LZMA_MIN_MATCH)
        return;
    uint32_t longest = limit < LZMA_MAX_MATCH ? limit : (uint32_t)LZMA_MAX_MATCH;

    if (matchByte != currentByte && rep0Valid)
        offerLiteralThenRep0(context, node, price, LZMA_STEP_LITERAL, 0, state, rep0, limit);

    uint32_t normalFrom = LZMA_MIN_MATCH;
    for (uint32_t index = 0; index < LZMA_REPS; index++) {
        uint32_t distance = here->reps[index];
        if (distance >= position)
            continue;
        uint32_t length = commonLength(data + position, data + position - distance - 1, 0, longest);
        if (length < LZMA_MIN_MATCH)
            continue;
        if (index == 0)
            normalFrom = length + 1;   // a match no longer than that rarely beats it
        uint32_t base = matchPrice + repIndexPrice(model, index, state, posState);
        const uint32_t* lengthPrices = parser->prices.repLength[posState];   // from LZMA_MIN_MATCH on
        reachNode(context, node + length);
        for (uint32_t l = LZMA_MIN_MATCH; l <= length; l++)
            offerStep(context, node + l, base + lengthPrices[l - LZMA_MIN_MATCH], node, index, l, 0);
        offerLiteralThenRep0(context, node, base + lengthPrices[length - LZMA_MIN_MATCH], index, length,
                             stateAfterRep(state), distance, limit);
    }

    if (count == 0)
        return;
    uint32_t normalBase = matchPrice + bitPrice(model->isRep[state], 0);
    const uint32_t* lengthPrices = parser->prices.matchLength[posState];   // from LZMA_MIN_MATCH on
    uint32_t k = 0;
    uint32_t top = matches[count - 1].length;
    if (top > longest)
        top = longest;
    if (normalFrom > top)
        return;
    reachNode(context, node + top);
    uint32_t distance = 0;
    uint32_t distancePrices[LZMA_LENGTH_STATES];     // of the distance at hand, by length context
    for (uint32_t l = normalFrom; l <= top; l++) {
        if (l == normalFrom || matches[k].length < l) {
            while (matches[k].length < l)
                k++;
            distance = matches[k].distance;
            for (uint32_t lengthContext = 0; lengthContext < LZMA_LENGTH_STATES; lengthContext++)
                distancePrices[lengthContext] =
                    distancePrice(&parser->prices, distance, lengthContext + LZMA_MIN_MATCH);
        }
        uint32_t stepPrice = normalBase + lengthPrices[l - LZMA_MIN_MATCH] + distancePrices[lengthState(l)];
        offerStep(context, node + l, stepPrice, node, distance + LZMA_REPS, l, 0);
        if (l == matches[k].length || l == top)
            offerLiteralThenRep0(context, node, stepPrice, distance + LZMA_REPS, l, stateAfterMatch(state),
                                 distance, limit);
    }
}

// Writes the steps of the cheapest path from node 0 to `end`.
static uint32_t collectSteps(LzmaParser* parser, uint32_t end)
{
    LzmaParseNode* nodes = parser->nodes;
    // Reverse the path's links so it can be walked forward.
    uint32_t node = end;
    uint32_t next = 0xFFFFFFFFu;
    while (node != 0) {
        uint32_t from = nodes[node].from;
        nodes[node].state = next;      // reused: the node after this one on the path
        next = node;
        node = from;
    }
    uint32_t count = 0;
    for (node = next; node != 0xFFFFFFFFu; node = nodes[node].state) {
        if (nodes[node].length) {
            parser->steps[count].op = nodes[node].op;
            parser->steps[count].length = nodes[node].length;
            count++;
        }
        if (nodes[node].tail) {
            parser->steps[count].op = LZMA_STEP_LITERAL;
            parser->steps[count].length = 1;
            parser->steps[count + 1].op = 0;
            parser->steps[count + 1].length = nodes[node].tail;
            count += 2;
        }
    }
    return count;
}

uint32_t singleLzmaStep(LzmaParser* parser, uint32_t op, uint32_t length, uint32_t entered)
{
    parser->steps[0].op = op;
    parser->steps[0].length = length;
    if (length > entered)
        skipLzmaPositions(&parser->finder, length - entered);
    return 1;
}

uint32_t takeLzmaMatches(LzmaParser* parser)
{
    if (!parser->hasPending)
        return findLzmaMatches(&parser->finder, parser->matches);
    parser->hasPending = 0;
    memcpy(parser->matches, parser->pending, parser->pendingCount * sizeof(LzmaMatch));
    return parser->pendingCount;
}

uint32_t longestLzmaRepeat(const LzmaParser* parser, const LzmaCoderState* coder, uint32_t position,
                           uint32_t longest, uint32_t* index)
{
    const unsigned char* data = parser->data;
    uint32_t best = 0;
    *index = 0;
    for (uint32_t rep = 0; rep < LZMA_REPS; rep++) {
        uint32_t distance = coder->reps[rep];
        if (distance >= position)
            continue;
        uint32_t length = commonLength(data + position, data + position - distance - 1, 0, longest);
        if (length > best) {
            best = length;
            *index = rep;
        }
    }
    return best;
}

uint32_t parseLzmaBlock(LzmaParser* parser, const LzmaModel* model, const LzmaCoderState* coder,
                        uint32_t position)
{
    const unsigned char* data = parser->data;
    const LzmaMatch* matches = parser->matches;
    uint32_t count = takeLzmaMatches(parser);
    uint32_t left = parser->size - position;
    if (left < LZMA_MIN_MATCH)
        return singleLzmaStep(parser, LZMA_STEP_LITERAL, 1, 1);
    uint32_t longest = left < LZMA_MAX_MATCH ? left : (uint32_t)LZMA_MAX_MATCH;
    uint32_t nice = parser->niceLength;

    // A long enough repeat or match is taken at once.
    uint32_t bestRep;
    uint32_t bestRepLength = longestLzmaRepeat(parser, coder, position, longest, &bestRep);
    if (bestRepLength >= nice)
        return singleLzmaStep(parser, bestRep, bestRepLength, 1);
    if (count && matches[count - 1].length >= nice) {
        uint32_t distance = matches[count - 1].distance;
        uint32_t length = commonLength(data + position, data + position - distance - 1, 0, longest);
        return singleLzmaStep(parser, distance + LZMA_REPS, length, 1);
    }
    int shortRepPossible = coder->reps[0] < position && data[position] == data[position - coder->reps[0] - 1];
    if (bestRepLength < LZMA_MIN_MATCH && count == 0 && !shortRepPossible)
        return singleLzmaStep(parser, LZMA_STEP_LITERAL, 1, 1);

    ParseContext context;
    context.parser = parser;
    context.model = model;
    context.data = data;
    context.start = position;
    context.positionMask = (1u << model->positionBits) - 1;
    context.lengthEnd = 0;
    LzmaParseNode* nodes = parser->nodes;
    nodes[0].price = 0;
    nodes[0].state = coder->state;
    memcpy(nodes[0].reps, coder->reps, sizeof nodes[0].reps);
    extendNode(&context, 0, matches, count);

    uint32_t node = 0;
    for (;;) {
        node++;
        if (node >= context.lengthEnd)
            break;
        count = findLzmaMatches(&parser->finder, parser->matches);
        if (count && parser->matches[count - 1].length >= nice) {
            memcpy(parser->pending, parser->matches, count * sizeof(LzmaMatch));
            parser->pendingCount = count;
            parser->hasPending = 1;
            break;
        }
        arriveAt(nodes, node);
        extendNode(&context, node, parser->matches, count);
    }
    return collectSteps(parser, node);
}
