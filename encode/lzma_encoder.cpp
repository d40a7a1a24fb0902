// The LZMA payload encoder; see lzma_encoder.h.
#include "encode/lzma_encoder.h"

#include <stdlib.h>

#include "encode/lzma_fast_parse.h"
#include "encode/lzma_optimal_parse.h"
#include "encode/lzma_symbols.h"

enum {
    BEST_DEPTH = 512,
    BEST_NICE_LENGTH = LZMA_MAX_MATCH,
    FAST_DEPTH = 16,
    FAST_NICE_LENGTH = 32,
    PROGRESS_STEP = 1 << 16,
    LENGTHS_PER_REFRESH = 32,      // coded lengths between refreshes of their prices
    DISTANCES_PER_REFRESH = 32,
    PROPERTIES_SLICES = 8,            // the sample each candidate's settings are tried on
    PROPERTIES_SLICE = 16 << 10
};

static void writeStep(LzmaWriter* writer, const unsigned char* data, uint32_t position, const LzmaStep* step)
{
    if (step->op == LZMA_STEP_LITERAL)
        writeLiteral(writer, data, position);
    else if (step->op >= LZMA_REPS)
        writeMatch(writer, position, step->op - LZMA_REPS, step->length);
    else if (step->length == 1)
        writeShortRep(writer, position);
    else
        writeRep(writer, position, step->op, step->length);
}

static void refreshPrices(LzmaParser* parser, LzmaWriter* writer, int always)
{
    if (always || writer->matchLengthsCoded >= LENGTHS_PER_REFRESH) {
        refreshLengthPrices(parser->prices.matchLength, &writer->model.matchLength, &writer->model);
        writer->matchLengthsCoded = 0;
    }
    if (always || writer->repLengthsCoded >= LENGTHS_PER_REFRESH) {
        refreshLengthPrices(parser->prices.repLength, &writer->model.repLength, &writer->model);
        writer->repLengthsCoded = 0;
    }
    if (always || writer->distancesCoded >= DISTANCES_PER_REFRESH) {
        refreshDistancePrices(&parser->prices, &writer->model);
        writer->distancesCoded = 0;
    }
}

static void reportProgress(const LzmaEncoderSettings* settings, uint64_t done, uint64_t total)
{
    if (settings && settings->progress)
        settings->progress(settings->context, done, total);
}

static void encodeAll(LzmaParser* parser, LzmaWriter* writer, const LzmaEncoderSettings* settings, int fast)
{
    const unsigned char* data = parser->data;
    uint32_t size = parser->size;
    uint32_t position = 0;
    uint32_t nextReport = PROGRESS_STEP;
    refreshPrices(parser, writer, 1);
    while (position < size) {
        uint32_t count = fast ? parseLzmaFast(parser, &writer->model, &writer->coder, position)
                              : parseLzmaBlock(parser, &writer->model, &writer->coder, position);
        for (uint32_t i = 0; i < count; i++) {
            writeStep(writer, data, position, parser->steps + i);
            position += parser->steps[i].length;
        }
        refreshPrices(parser, writer, 0);
        if (position >= nextReport) {
            reportProgress(settings, position, size);
            nextReport = (position / PROGRESS_STEP + 1) * PROGRESS_STEP;
        }
    }
    writeEndMarker(writer, position);
    finishRangeEncoder(&writer->range);
    reportProgress(settings, size, size);
}

// Encodes `size` bytes with the given literal and position bits.
static int encodeWith(const unsigned char* data, uint32_t size, const LzmaProperties* properties, int fast,
                      const LzmaEncoderSettings* settings, std::vector<unsigned char>* stream)
{
    LzmaParser* parser = (LzmaParser*)malloc(sizeof(LzmaParser));
    LzmaWriter* writer = (LzmaWriter*)malloc(sizeof(LzmaWriter));
    if (!parser || !writer) {
        free(parser);
        free(writer);
        return 0;
    }
    parser->data = data;
    parser->size = size;
    parser->niceLength = fast ? FAST_NICE_LENGTH : BEST_NICE_LENGTH;
    parser->hasPending = 0;
    parser->pendingCount = 0;
    int opened = openLzmaMatchFinder(&parser->finder, data, size, fast ? LZMA_FINDER_CHAINS : LZMA_FINDER_TREE,
                                     fast ? FAST_DEPTH : BEST_DEPTH, parser->niceLength);
    if (opened) {
        // Room for the stream at its worst (random bytes grow by about 1.5%)
        // at once: growing it step by step would hold two copies at a time.
        // Pages never written take no memory.
        stream->reserve(stream->size() + size + size / 16 + 64);
        stream->push_back(lzmaPropertiesByte(properties));
        initLzmaModel(&writer->model, properties->literalContextBits, properties->literalPositionBits,
                      properties->positionBits);
        initLzmaCoderState(&writer->coder);
        writer->matchLengthsCoded = writer->repLengthsCoded = writer->distancesCoded = 0;
        startRangeEncoder(&writer->range, stream);
        encodeAll(parser, writer, settings, fast);
        closeLzmaMatchFinder(&parser->finder);
    }
    free(parser);
    free(writer);
    return opened;
}

// The default, and settings that suit machine code better (its bytes
// depend little on their position and less on the byte before).
static const LzmaProperties CANDIDATES[] = {{3, 0, 2}, {2, 0, 0}};

// A sample of the library for trying settings on: PROPERTIES_SLICES
// slices spread evenly over it, or all of it when it is small.
static void takeSample(const unsigned char* data, uint32_t size, std::vector<unsigned char>* sample)
{
    if (size <= PROPERTIES_SLICES * PROPERTIES_SLICE) {
        sample->assign(data, data + size);
        return;
    }
    uint32_t spacing = (size - PROPERTIES_SLICE) / (PROPERTIES_SLICES - 1);
    for (uint32_t i = 0; i < PROPERTIES_SLICES; i++) {
        const unsigned char* slice = data + (size_t)i * spacing;
        sample->insert(sample->end(), slice, slice + PROPERTIES_SLICE);
    }
}

// The candidate that makes the smallest stream of a sample of the library
// in the fast mode (the first on a tie); 0 when memory fails.
static int chooseProperties(const unsigned char* data, uint32_t size, LzmaProperties* chosen)
{
    std::vector<unsigned char> sample;
    takeSample(data, size, &sample);
    size_t best = 0;
    for (size_t i = 0; i < sizeof CANDIDATES / sizeof CANDIDATES[0]; i++) {
        std::vector<unsigned char> trial;
        if (!encodeWith(sample.data(), (uint32_t)sample.size(), &CANDIDATES[i], 1, 0, &trial))
            return 0;
        if (i == 0 || trial.size() < best) {
            best = trial.size();
            *chosen = CANDIDATES[i];
        }
    }
    return 1;
}

unsigned char lzmaPropertiesByte(const LzmaProperties* properties)
{
    return (unsigned char)((properties->positionBits * 5 + properties->literalPositionBits) * 9
                           + properties->literalContextBits);
}

int encodeLzmaPayload(const unsigned char* data, size_t size, const LzmaEncoderSettings* settings,
                      std::vector<unsigned char>* stream)
{
    if (size >= 0xFFFFFFFFu - LZMA_PARSE_NODES)
        return 0;
    initBitPrices();
    LzmaProperties properties;
    if (settings && settings->properties)
        properties = *settings->properties;
    else if (!chooseProperties(data, (uint32_t)size, &properties))
        return 0;
    return encodeWith(data, (uint32_t)size, &properties, settings && settings->fast, settings, stream);
}
