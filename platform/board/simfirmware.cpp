// The board processor's firmware after its shell started: the information block, the
// communication ring in board memory and the commands it answers (simfirmware.h).
#include "simfirmware.h"
#include "boardsim.h"
#include "simcore.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace boardsim {

namespace {

// Layout behind the information block (offsets from it).
constexpr uint32_t kInfoShadowTable = 64;       // five processor addresses
// The state block starts 128 bytes into the information block; boot() sets a few of its words and
// publishes its processor address in word 10 of the information block.
constexpr uint32_t kInfoState = 128;            // the processor's node state block
constexpr uint32_t kStateBytes = 4952;
constexpr uint32_t kInfoTexts = 5120;           // error texts and names, zero-ended
static_assert(kInfoState + kStateBytes <= kInfoTexts, "the state block ends before the texts");
constexpr uint32_t kTextBytes = 512;
constexpr uint32_t kInfoRing = kInfoTexts + kTextBytes;   // ring header
constexpr uint32_t kRingHeaderBytes = 64;
constexpr uint32_t kSlotBytes = 256;
constexpr uint32_t kRingSlots = 16;
// Everything boot() clears. That is 5632 bytes up to the ring header, 64 for the header, 64 more
// before the first slot body, and 16 slots of 256 bytes, 9856 bytes in all.
constexpr uint32_t kInfoBytes = kInfoRing + 2 * kRingHeaderBytes + kSlotBytes * kRingSlots;
constexpr uint32_t kSignatureBytes = 96;
constexpr uint32_t kShadowAreaBytes = 16384;
constexpr uint32_t kShadowAreas = 5;

// Node state block word: -1 waiting for the host, 1 serving.
constexpr uint32_t kStateCommWord = 279;
// Node state block word: 1 when the board has a cache the host must have flushed.
constexpr uint32_t kStateBoardCache = 124;

// Ring header words and slot body offsets.
constexpr uint32_t kHead = 1, kTail = 2, kReserved = 3, kSlotsWord = 4;
// Header words 8 to 14; boot() leaves 8, 9, 10 and 14 at kNone and 11 to 13 at zero.
constexpr uint32_t kSnoopFirst = 8, kSnoopLast = 14;
// Byte offsets inside a slot body. Parameter i sits at 56 + 8 i, so a reply written to slot i
// overwrites that parameter.
constexpr uint32_t kBodyId = 0, kBodyInUse = 4, kBodyReplyMode = 12, kBodyStatus = 20, kBodyError = 24,
                   kBodyThread = 28, kBodyCounts = 32, kBodyOpcode = 36, kBodyErrRecord = 40, kBodyParams = 56;
// The empty value: an empty ring has head and tail set to it, and allocate() returns it when no
// room is left.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kReplyPoll = 120, kReplyReady = 125;   // a sender waiting for done, for ready
constexpr uint32_t kStatusReceived = 20, kStatusReady = 30, kStatusDone = 50;
// The source delivered both for the handshake in take() and for each reply a sender waits for.
constexpr uint32_t kReplySource = 33;

// Machine time from the doorbell to the processor taking it, and between tries while
// the host holds the ring.
constexpr uint64_t kDoorbellNanos = 2000;
// One millisecond of machine time between tries while the host's lock or section bit is set.
constexpr uint64_t kRetryNanos = 1000000;

// Opcodes.
constexpr uint32_t kOpDevAlloc = 0, kOpDevFree = 2, kOpDevInquire = 3, kOpThrGetError = 8;
constexpr uint32_t kOpBufAlloc = 17, kOpBufAlloc2d = 18, kOpBufAlloc1d = 19, kOpBufChild = 21, kOpBufFree = 29,
                   kOpBufInquire = 36;
constexpr uint32_t kOpJpegAlloc = 122, kOpJpegControl = 123, kOpJpegFree = 127, kOpJpegPutTable = 129,
                   kOpJpegTableDone = 130, kOpJpegWrite = 131, kOpJpegScan = 132, kOpJpegGetTable = 133;
constexpr uint32_t kOpPatAllocResult = 151, kOpPatFree = 154, kOpPatGetNumber = 155, kOpPatGetResult = 156,
                   kOpPatInquire = 157, kOpPatRead = 159, kOpPatWrite = 160;
constexpr uint32_t kOpBlobAllocFeatureList = 180, kOpBlobAllocResult = 181, kOpBlobFree = 185,
                   kOpBlobGetResult = 188, kOpBlobGetRuns = 190;

// Result codes and their texts.
constexpr int32_t kInvalidBuffer = -1, kNoResources = -4, kInvalidOpcode = -6, kBadParameter = -8,
                  kBadAttribute = -14;
constexpr const char kTextInvalidBuffer[] = "Invalid buffer ID";
constexpr const char kTextNoResources[] = "Insufficient resources to carry out the operation";
constexpr const char kTextInvalidOpcode[] = "Invalid opcode received";
constexpr const char kTextBadParameter[] = "Parameter invalid or unacceptable";
constexpr const char kTextBadAttribute[] = "Unacceptable buffer attribute (size, type, etc.)";

// Buffer inquiry types.
constexpr uint32_t kInqSizeX = 3, kInqSizeY = 4, kInqBands = 6, kInqType = 8, kInqBits = 10, kInqParent = 30,
                   kInqOffsetX = 32, kInqOffsetY = 33, kInqLocation = 200, kInqBusAddress = 201, kInqPitch = 202,
                   kInqDescriptor = 400, kInqDescriptorRemote = 401;

// A buffer descriptor as the host reads one: 24 words, then the band table of four words
// per band {id, band address, spare, bus address}.
constexpr uint32_t kDescriptorBytes = 96;
constexpr uint32_t kBandRecordBytes = 16;
constexpr uint32_t kDescNode = 0, kDescId = 1, kDescType = 3, kDescSizeX = 5, kDescSizeY = 6, kDescBits = 7,
                   kDescPitch = 9, kDescBands = 10, kDescLocation = 11, kDescBus = 13, kDescBoardSpace = 14,
                   kDescBandTable = 15, kDescParent = 16, kDescOffsetX = 17, kDescOffsetY = 18;

// JPEG objects: the header band, its words (byte offsets) and the table types.
constexpr uint32_t kJpegHeaderBand = 512;
constexpr uint32_t kJpegMode = 8, kJpegPrecision = 16, kJpegStorage = 28, kJpegCount = 44, kJpegWidth = 48,
                   kJpegLines = 52, kJpegSegments = 76, kJpegSegmentBytes = 80, kJpegScan = 292,
                   kJpegScanBytes = 296, kJpegScanStride = 48, kJpegMaxScans = 4;
constexpr uint32_t kTableQuant = 19007, kTableAc = 19008, kTableDc = 19009;
// Tables of another type are kept up to this size.
constexpr uint32_t kTableOtherMax = 4096;

// Pattern results: the count (i16) at byte 4, 28-byte records from byte 24.
constexpr uint32_t kPatCountAt = 4, kPatRecordsAt = 24, kPatRecordBytes = 28;
// The one-dimensional buffers models and results travel in.
constexpr uint32_t kTransferType = 0x10000008u;
constexpr uint32_t kLocBoard = 1;

// Buffer locations the firmware cannot serve from board memory: host DMA and paged host
// memory.
constexpr uint32_t kLocHostDma = 3, kLocPaged = 4;

// Every heap allocation is rounded up to a multiple of 64 bytes.
constexpr uint32_t kAlign = 64;

} // namespace

// Only keeps the board; boot() lays out board memory and resets all firmware state.
Firmware::Firmware(Board* board) : board_(board) {}

uint8_t* Firmware::memory() const
{
    // Null without primary memory; memorySize() then answers 0 and boot() stays stopped.
    return board_->primaryMemory ? board_->primaryMemory->data() : nullptr;
}

uint32_t Firmware::memorySize() const
{
    return board_->primaryMemory ? board_->primaryMemory->size() : 0;
}

// The processor sees its memory at the top of its address space.
uint32_t Firmware::processorAddress(uint32_t offset) const
{
    // Subtracts the memory size in 32-bit arithmetic, so the memory ends at the top of the address
    // space: with 0x100000 bytes, offset 0x200 becomes 0xFFF00200.
    return offset - memorySize();
}

uint32_t Firmware::busAddress(uint32_t offset) const
{
    // The BAR base with its low bits masked, then the memory placed so that it ends at
    // kPrimaryMemoryTop inside that window; without a primary function the base is 0.
    const uint32_t base = board_->primary ? board_->primary->barBase(0) & kOrloBarAlign : 0;
    return base + kPrimaryMemoryTop - memorySize() + offset;
}

uint32_t Firmware::word(uint32_t offset) const
{
    uint32_t v = 0;
    // Reads in host byte order; the memory must exist and offset must leave four bytes inside it.
    std::memcpy(&v, memory() + offset, 4);
    return v;
}

void Firmware::setWord(uint32_t offset, uint32_t value)
{
    std::memcpy(memory() + offset, &value, 4);
}

// Processor address of a text kept in board memory for error records.
uint32_t Firmware::placeText(const std::string& text)
{
    // Equal texts share one copy, so repeated errors do not use up the 512-byte text area.
    auto it = textAt_.find(text);
    if (it != textAt_.end()) return processorAddress(it->second);
    const uint32_t bytes = static_cast<uint32_t>(text.size()) + 1;
    // No room left: the caller gets address 0 and the text is not stored.
    if (texts_ + bytes > textsEnd_) return 0;
    std::memcpy(memory() + texts_, text.c_str(), bytes);
    textAt_[text] = texts_;
    const uint32_t at = texts_;
    texts_ += bytes;
    return processorAddress(at);
}

void Firmware::boot()
{
    // Everything from an earlier boot is forgotten first, so a failed check below leaves the
    // firmware stopped with empty tables.
    running_ = false;
    eventPending_ = false;
    used_.clear();
    textAt_.clear();
    buffers_.clear();
    jpegs_.clear();
    objects_.clear();
    threadErrors_.clear();
    nextSlot_ = 1;
    nextDevice_ = 2;
    const uint32_t size = memorySize();
    // Without memory, or with less than 256 KiB, the firmware stays stopped and doorbells are
    // ignored.
    if (!memory() || size < 0x40000) return;
    // The signature record's first word: the information block's (negative) distance
    // from the end of the memory.
    const uint32_t distance = 0u - word(size - kSignatureBytes);
    // The block and the signature must fit inside the distance, and the block must lie in the
    // upper half of the memory; otherwise the firmware stays stopped.
    if (distance < kInfoBytes + kSignatureBytes || distance > size / 2) return;
    info_ = size - distance;
    state_ = info_ + kInfoState;
    header_ = info_ + kInfoRing;
    slots_ = header_ + kRingHeaderBytes;
    texts_ = info_ + kInfoTexts;
    textsEnd_ = texts_ + kTextBytes;
    // Clears the whole information block, ring header and slot bodies included, before any word is
    // set.
    std::memset(memory() + info_, 0, kInfoBytes);

    // Shadow areas at the bottom of the memory, buffers above them.
    for (uint32_t i = 0; i < kShadowAreas; ++i)
        setWord(info_ + kInfoShadowTable + 4 * i, processorAddress(i * kShadowAreaBytes));
    // Five areas of 16384 bytes, so the heap runs from offset 81920 up to the information block.
    heapStart_ = kShadowAreas * kShadowAreaBytes;
    heapEnd_ = info_;

    // These words give the host the processor addresses of the slot area, the state block and the
    // shadow table.
    setWord(info_ + 4 * 6, processorAddress(slots_));
    setWord(info_ + 4 * 10, processorAddress(state_));
    setWord(info_ + 4 * 12, processorAddress(info_ + kInfoShadowTable));
    setWord(state_ + 4 * 30, 1);
    // The comm word starts at kNone, so the first doorbell performs the handshake in take().
    setWord(state_ + 4 * kStateCommWord, kNone);
    setWord(state_ + 4 * kStateBoardCache, board_->spec.boardCache ? 1u : 0u);

    setWord(header_ + 4 * kHead, kNone);
    setWord(header_ + 4 * kTail, kNone);
    setWord(header_ + 4 * kReserved, 0);
    setWord(header_ + 4 * kSlotsWord, kRingSlots);
    // All of words 8 to 14 start at kNone; the next line then zeroes 11 to 13.
    for (uint32_t w = kSnoopFirst; w <= kSnoopLast; ++w) setWord(header_ + 4 * w, kNone);
    for (uint32_t w = kSnoopFirst + 3; w < kSnoopLast; ++w) setWord(header_ + 4 * w, 0);
    // The first post fills the reserved slot 0, taken from the start.
    setWord(slots_ + kRingHeaderBytes + kBodyInUse, 1);
    // The reset left the hardware lock taken; the started shell gives it back.
    board_->primaryRegs->poke(kOrloLock, 0);
    // Set last, so doorbells are ignored until the layout is complete.
    running_ = true;
}

void Firmware::doorbell()
{
    // Only one processor event is outstanding at a time. Doorbells rung before it runs, or during
    // a retry wait, merge into it.
    if (!running_ || eventPending_) return;
    eventPending_ = true;
    // The event runs 2000 ns of machine time after the doorbell.
    board_->machine->scheduleEvent(board_->clock->nowNanos() + kDoorbellNanos,
                                   "processor doorbell board " + std::to_string(board_->index), [this] { take(); });
}

void Firmware::take()
{
    // Cleared first, so a doorbell rung while this event is served can schedule a new one.
    eventPending_ = false;
    if (!running_) return;
    OrloChip& regs = *board_->primaryRegs;
    // Acknowledges the board doorbell bit in the interrupt set register before serving.
    regs.poke(kOrloInterruptSet, regs.peek(kOrloInterruptSet) & ~kInterruptBoardDoorbell);
    // Until the handshake the comm word is not 1. This doorbell then only performs the handshake,
    // and messages already posted wait for the next doorbell.
    if (static_cast<int32_t>(word(state_ + 4 * kStateCommWord)) != 1) {
        // The handshake: the host learns that the processor serves its ring.
        setWord(state_ + 4 * kStateCommWord, 1);
        board_->machine->deliverSource(board_->index, kReplySource);
        return;
    }
    walk();
}

void Firmware::walk()
{
    OrloChip& regs = *board_->primaryRegs;
    // The host is in the middle of a post: its section 1 (or the lock guarding the
    // section word) is held.  The walk waits for it to end.
    if ((regs.peek(kOrloLock) & 1) || (regs.peek(kOrloSectionWord) & 1)) {
        // The retry keeps eventPending_ set, so doorbells in the meantime do not schedule a second
        // walk.
        eventPending_ = true;
        board_->machine->scheduleEvent(board_->clock->nowNanos() + kRetryNanos,
                                       "processor ring retry board " + std::to_string(board_->index), [this] {
                                           eventPending_ = false;
                                           if (running_) walk();
                                       });
        return;
    }
    // Every message of the chain, head to tail; the bound keeps a damaged chain from
    // holding the processor.
    for (uint32_t n = 0; n < kRingSlots; ++n) {
        // Head names the slot to serve; kNone, or any value of 16 or more, ends the walk.
        const uint32_t slot = word(header_ + 4 * kHead);
        if (slot >= kRingSlots) return;
        const uint32_t body = slots_ + kRingHeaderBytes + kSlotBytes * slot;
        // The low half of the id word links to the next slot; it is read before serve() runs.
        const uint32_t next = word(body + kBodyId) & 0xFFFF;
        serve(slot);
        // Head equal to tail means the slot just served was the last one, so the ring is marked
        // empty and the walk ends.
        if (word(header_ + 4 * kHead) == word(header_ + 4 * kTail)) {
            setWord(header_ + 4 * kHead, kNone);
            setWord(header_ + 4 * kTail, kNone);
            return;
        }
        // Otherwise the head moves to the link. After 16 steps the walk stops even if the chain
        // goes on, and the next doorbell continues from the stored head.
        setWord(header_ + 4 * kHead, next);
    }
}

void Firmware::answer(uint32_t body, uint32_t slot, uint32_t value)
{
    // Zeroes both words of the 8-byte slot, so a reply leaves no parameter bits behind.
    std::memset(memory() + body + kBodyParams + 8 * slot, 0, 8);
    setWord(body + kBodyParams + 8 * slot, value);
}

// Completes a slot: the result, the error record with the firmware's own texts, the reply
// count; a waiting sender gets it announced, otherwise the slot is freed here.
void Firmware::reply(uint32_t body, int32_t error, const char* text, uint32_t replies)
{
    // The sender's node is bits 16 to 23 of the thread word.
    const uint32_t node = (word(body + kBodyThread) >> 16) & 0xFF;
    setWord(body + kBodyError, static_cast<uint32_t>(error));
    if (error != 0) {
        setWord(body + kBodyErrRecord, static_cast<uint32_t>(error));
        setWord(body + kBodyErrRecord + 4, node);
        // Text addresses are processor addresses from placeText(), or 0 when the text area is
        // full.
        setWord(body + kBodyErrRecord + 8, placeText("Command decoder"));
        setWord(body + kBodyErrRecord + 12, placeText(text));
        // Only a thread's first error is kept; later errors leave it until threadError() is called
        // with an odd mode.
        ThreadError& first = threadErrors_[word(body + kBodyThread)];
        if (first.code == 0)
            first = ThreadError{error, word(body + kBodyErrRecord + 12), word(body + kBodyErrRecord + 8)};
    }
    // The low half keeps the parameter count; the high half carries the number of reply slots.
    setWord(body + kBodyCounts, (word(body + kBodyCounts) & 0xFFFF) | (replies << 16));
    ++served_;
    const uint32_t plain = word(body + kBodyReplyMode) & 0xFFFF;
    // Only the low half of the reply-mode word decides. Mode 120 gives status 50 and mode 125
    // gives status 30; both raise source 33 and leave the slot in use.
    if (plain == kReplyPoll || plain == kReplyReady) {
        // A waiting sender reads the reply and frees the slot itself.
        setWord(body + kBodyStatus, plain == kReplyReady ? kStatusReady : kStatusDone);
        board_->machine->deliverSource(board_->index, kReplySource);
        return;
    }
    // With no waiting sender, the slot is completed and freed here.
    setWord(body + kBodyStatus, kStatusDone);
    setWord(body + kBodyInUse, 0);
}

void Firmware::serve(uint32_t slot)
{
    const uint32_t body = slots_ + kRingHeaderBytes + kSlotBytes * slot;
    // Status 20 marks the slot as taken before the opcode is served.
    setWord(body + kBodyStatus, kStatusReceived);
    const uint32_t opcode = word(body + kBodyOpcode);
    const char* text = nullptr;
    int32_t error = 0;
    uint32_t replies = 0;
    switch (opcode) {
    case kOpDevAlloc: {
        const uint32_t phase = param(body, 0);
        // Phase 1 hands out a new device id, with the node in bits 16 to 23 over a counter that
        // boot() starts at 2. Phases 2 and 3 echo parameter 1.
        if (phase == 1) {
            const uint32_t node = param(body, 1) & 0xFF;
            answer(body, 0, (node << 16) | nextDevice_++);
        } else if (phase == 2 || phase == 3) {
            answer(body, 0, param(body, 1));
        } else {
            error = kBadParameter;
            text = kTextBadParameter;
            answer(body, 0, 0);
        }
        replies = 1;
        break;
    }
    // Freeing a device keeps no state; the slot completes with no error and no replies.
    case kOpDevFree:
        break;
    case kOpThrGetError:
        replies = threadError(body);
        break;
    case kOpDevInquire:
        // Type 1: the processor runs the shell and serves the ring.
        answer(body, 0, param(body, 1) == 1 ? 1 : 0);
        replies = 1;
        break;
    case kOpBufAlloc:
        error = alloc(body, &text);
        replies = 1;
        break;
    case kOpBufAlloc2d:
    case kOpBufAlloc1d:
        error = alloc2d(body, opcode, &text);
        replies = 1;
        break;
    case kOpJpegAlloc:
    case kOpJpegControl:
    case kOpJpegFree:
    case kOpJpegPutTable:
    case kOpJpegTableDone:
    case kOpJpegWrite:
    case kOpJpegScan:
    case kOpJpegGetTable:
        error = jpeg(body, opcode, &text, &replies);
        break;
    case kOpPatAllocResult:
    case kOpPatFree:
    case kOpPatGetNumber:
    case kOpPatGetResult:
    case kOpPatInquire:
    case kOpPatRead:
    case kOpPatWrite:
    case kOpBlobAllocFeatureList:
    case kOpBlobAllocResult:
    case kOpBlobFree:
    case kOpBlobGetResult:
    case kOpBlobGetRuns:
        error = pattern(body, opcode, &text, &replies);
        break;
    case kOpBufChild:
        error = child(body, &text);
        replies = 1;
        break;
    case kOpBufFree:
        error = freeBuffer(body, &text);
        break;
    case kOpBufInquire:
        error = inquire(body, &text);
        // An inquiry always reports three reply slots, and inquire() zero-fills those it does not
        // use.
        replies = 3;
        break;
    default:
        // An unknown opcode completes with its error and no replies, so the ring keeps moving.
        error = kInvalidOpcode;
        text = kTextInvalidOpcode;
        break;
    }
    reply(body, error, text, replies);
}

// The thread's first error as the host's thread objects reply it: the code, then by the
// mode the message (4), the function (8, in slots 1 and 2) or both (12); an odd mode
// clears it.
uint32_t Firmware::threadError(uint32_t body)
{
    // Indexed by the whole thread word. A thread with no recorded error gets a zeroed entry and
    // answers code 0.
    ThreadError& first = threadErrors_[word(body + kBodyThread)];
    const uint32_t mode = param(body, 0);
    answer(body, 0, static_cast<uint32_t>(first.code));
    uint32_t replies = 1;
    // For example, mode 13 masks to 12, answers code, message and function in slots 0 to 2, then
    // clears the stored error because the mode is odd.
    switch (mode & ~1u) {
    case 4: answer(body, 1, first.message); replies = 2; break;
    case 8:
        answer(body, 1, first.function);
        answer(body, 2, first.function);
        replies = 3;
        break;
    case 12:
        answer(body, 1, first.message);
        answer(body, 2, first.function);
        replies = 3;
        break;
    default: break;
    }
    if (mode & 1) first = ThreadError{};
    return replies;
}

// ---------------------------------------------------------------- buffers

uint32_t Firmware::allocate(uint32_t bytes)
{
    // Rounded up to 64: a request of 40 bytes takes 64, and a request of 0 also takes 64.
    bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
    if (bytes == 0) bytes = kAlign;
    uint32_t at = heapStart_;
    // First fit over the used blocks in offset order. With blocks at 81920 (128 bytes) and 82112
    // (64 bytes), a 64-byte request moves to 82048 and fits the gap before 82112.
    for (const auto& [offset, size] : used_) {
        if (offset >= at && offset - at >= bytes) break;
        if (offset + size > at) at = offset + size;
    }
    // The test is written as a difference, so at + bytes cannot overflow.
    if (at > heapEnd_ || heapEnd_ - at < bytes) return kNone;
    // The rounded size is stored, so release() by offset frees the whole rounded block.
    used_[at] = bytes;
    return at;
}

void Firmware::release(uint32_t offset)
{
    // Only an offset that allocate() returned frees anything; any other offset is ignored.
    used_.erase(offset);
}

uint32_t Firmware::param(uint32_t body, uint32_t i) const
{
    // Parameter i is 8 bytes per slot into the parameters; answer() rewrites the same slots.
    return word(body + kBodyParams + 8 * i);
}

uint32_t Firmware::paramCount(uint32_t body) const
{
    // The parameter count the sender wrote in the low half of the counts word.
    return word(body + kBodyCounts) & 0xFFFF;
}

// The block keeps the byte count asked for, not the rounded size. When there is no room the
// default block comes back, and callers test its offset against kNoBlock.
Firmware::Block Firmware::take(uint32_t bytes)
{
    Block b;
    const uint32_t at = allocate(bytes);
    if (at == kNone) return b;
    b.offset = at;
    b.bytes = bytes;
    return b;
}

void Firmware::drop(Block& block)
{
    // Dropping an empty block does nothing, and the block is reset so that a second drop frees
    // nothing.
    if (block.offset != kNoBlock) release(block.offset);
    block = Block{};
}

uint32_t Firmware::newId(uint32_t node)
{
    // Ids are node << 16 over a slot counter shared by buffers, children and objects; the result
    // is 0 once the counter passes 0xFFFF.
    if (nextSlot_ > 0xFFFF) return 0;
    return (node << 16) | nextSlot_++;
}

// Lays the buffer's descriptor and band table out in board memory, as the host reads a
// board processor's descriptor: board-space addresses are the processor's.
bool Firmware::describe(uint32_t id, Buffer& b)
{
    // 96 bytes plus 16 per band, so a three-band buffer takes 144 bytes, or 192 after rounding.
    // The 64-bit size is checked against heapEnd_ before the 32-bit cast.
    const uint64_t bytes = kDescriptorBytes + uint64_t{kBandRecordBytes} * b.bands;
    const uint32_t at = bytes <= heapEnd_ ? allocate(static_cast<uint32_t>(bytes)) : kNone;
    if (at == kNone) return false;
    std::memset(memory() + at, 0, static_cast<size_t>(bytes));
    auto put = [&](uint32_t w, uint32_t v) { setWord(at + 4 * w, v); };
    put(kDescNode, (id >> 16) & 0xFF);
    put(kDescId, id);
    put(kDescType, b.type);
    put(kDescSizeX, b.sizeX);
    put(kDescSizeY, b.sizeY);
    put(kDescBits, b.type & 0xFF);
    put(kDescPitch, b.pitch);
    put(kDescBands, b.bands);
    put(kDescLocation, kLocBoard);
    // The descriptor records its own bus address; the band table pointer below is a processor
    // address.
    put(kDescBus, busAddress(at));
    put(kDescBoardSpace, 1);
    put(kDescBandTable, processorAddress(at + kDescriptorBytes));
    // A child records the processor address of its parent's descriptor.
    if (b.parent) {
        auto parent = buffers_.find(b.parent);
        if (parent != buffers_.end()) put(kDescParent, processorAddress(parent->second.descriptor));
    }
    put(kDescOffsetX, b.offsetX);
    put(kDescOffsetY, b.offsetY);
    for (uint32_t band = 0; band < b.bands; ++band) {
        const uint32_t record = at + kDescriptorBytes + kBandRecordBytes * band;
        const uint32_t start = b.offset + b.bandBytes * band;
        // Each band record holds kNone as its id, the band's processor address, a spare word left
        // zero by the memset, and the band's bus address.
        setWord(record, kNone);
        setWord(record + 4, processorAddress(start));
        setWord(record + 12, busAddress(start));
    }
    b.descriptor = at;
    return true;
}

uint32_t Firmware::makeBuffer(uint32_t node, uint32_t sizeX, uint32_t sizeY, uint32_t bands, uint32_t type,
                              uint32_t location, const char** text, int32_t* error)
{
    // The low byte of the type is the bits per element; below it is rounded up to whole bytes.
    const uint32_t bits = type & 0xFF;
    // Sizes are tested as signed, so a size with the top bit set is refused like zero.
    if (static_cast<int32_t>(sizeX) <= 0 || static_cast<int32_t>(sizeY) <= 0 || bands == 0 || bands > 0xFFFF ||
        bits == 0) {
        *text = kTextBadParameter;
        *error = kBadParameter;
        return 0;
    }
    // The row pitch is rounded up to 4 bytes: 5 elements of 8 bits give 8, and 3 elements of 16
    // bits also give 8.
    const uint64_t pitch = (static_cast<uint64_t>(sizeX) * ((bits + 7) / 8) + 3) & ~uint64_t{3};
    const uint64_t bandBytes = pitch * sizeY;
    const uint64_t total = bandBytes * bands;
    // Compared in 64 bits first, so an oversized request is refused rather than truncated.
    const uint32_t offset = total <= heapEnd_ ? allocate(static_cast<uint32_t>(total)) : kNone;
    // A full slot counter is refused here, so newId() below cannot return 0 after memory is taken.
    if (offset == kNone || nextSlot_ > 0xFFFF) {
        if (offset != kNone) release(offset);
        *text = kTextNoResources;
        *error = kNoResources;
        return 0;
    }
    // New buffers start zeroed.
    std::memset(memory() + offset, 0, static_cast<size_t>(total));
    Buffer b;
    b.offset = offset;
    b.bandBytes = static_cast<uint32_t>(bandBytes);
    b.sizeX = sizeX;
    b.sizeY = sizeY;
    b.bands = bands;
    b.type = type;
    b.location = location;
    b.pitch = static_cast<uint32_t>(pitch);
    b.blockBytes = static_cast<uint32_t>(total);
    // The descriptor is written with the id newId() hands out next, so the two agree.
    if (!describe((node << 16) | nextSlot_, b)) {
        release(offset);
        *text = kTextNoResources;
        *error = kNoResources;
        return 0;
    }
    const uint32_t id = newId(node);
    buffers_[id] = b;
    return id;
}

int32_t Firmware::alloc(uint32_t body, const char** text)
{
    const uint32_t sizeX = param(body, 0), sizeY = param(body, 1);
    const uint32_t bands = param(body, 2), type = param(body, 3), location = param(body, 4);
    // Slot 0 is cleared first, so every refusal replies id 0.
    answer(body, 0, 0);
    // Host DMA and paged locations cannot be served from board memory; more than five parameters
    // is refused the same way.
    if (location == kLocHostDma || location == kLocPaged || paramCount(body) > 5) {
        *text = kTextBadAttribute;
        return kBadAttribute;
    }
    const uint32_t node = (word(body + kBodyThread) >> 16) & 0xFF;
    int32_t error = 0;
    const uint32_t id = makeBuffer(node, sizeX, sizeY, bands, type, location, text, &error);
    answer(body, 0, id);
    return error;
}

// The two- and one-dimensional allocations: (x, y, type, location) and (x, type, location).
int32_t Firmware::alloc2d(uint32_t body, uint32_t form, const char** text)
{
    // The 2D form takes (x, y, type, location) and the 1D form (x, type, location) with one line;
    // both make a single band.
    const bool twoD = form == kOpBufAlloc2d;
    const uint32_t fixed = twoD ? 4 : 3;
    const uint32_t sizeX = param(body, 0), sizeY = twoD ? param(body, 1) : 1;
    const uint32_t type = param(body, fixed - 2), location = param(body, fixed - 1);
    answer(body, 0, 0);
    if (location == kLocHostDma || location == kLocPaged || paramCount(body) > fixed) {
        *text = kTextBadAttribute;
        return kBadAttribute;
    }
    const uint32_t node = (word(body + kBodyThread) >> 16) & 0xFF;
    int32_t error = 0;
    const uint32_t id = makeBuffer(node, sizeX, sizeY, 1, type, location, text, &error);
    answer(body, 0, id);
    return error;
}

int32_t Firmware::child(uint32_t body, const char** text)
{
    const uint32_t parentId = param(body, 0);
    // Signed values are widened to 64 bits, so x + w and y + h cannot wrap in the bounds test.
    const int64_t x = static_cast<int32_t>(param(body, 1)), y = static_cast<int32_t>(param(body, 2));
    const int64_t w = static_cast<int32_t>(param(body, 3)), h = static_cast<int32_t>(param(body, 4));
    answer(body, 0, 0);
    auto it = buffers_.find(parentId);
    if (it == buffers_.end()) {
        *text = kTextInvalidBuffer;
        return kInvalidBuffer;
    }
    // Copied, since buffers_ changes below.
    const Buffer parent = it->second;
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > parent.sizeX || y + h > parent.sizeY) {
        *text = kTextBadParameter;
        return kBadParameter;
    }
    if (nextSlot_ > 0xFFFF) {
        *text = kTextNoResources;
        return kNoResources;
    }
    // The child shares the parent's memory, pitch, bands, band size, type and location; only its
    // start, size and offsets differ.
    Buffer c = parent;
    c.parent = it->first;
    // For example, x 10 and y 2 in an 8-bit parent with pitch 640 start 1290 bytes into the
    // parent.
    c.offset = parent.offset + static_cast<uint32_t>(y) * parent.pitch +
               static_cast<uint32_t>(x) * (((parent.type & 0xFF) + 7) / 8);
    c.sizeX = static_cast<uint32_t>(w);
    c.sizeY = static_cast<uint32_t>(h);
    c.offsetX = static_cast<uint32_t>(x);
    c.offsetY = static_cast<uint32_t>(y);
    // blockBytes 0 marks a buffer that owns no memory of its own.
    c.blockBytes = 0;
    // Keeps the parent's node bits; the counter moves on only once the descriptor is in place.
    const uint32_t id = (it->first & 0xFF0000u) | nextSlot_;
    if (!describe(id, c)) {
        *text = kTextNoResources;
        return kNoResources;
    }
    ++nextSlot_;
    buffers_[id] = c;
    answer(body, 0, id);
    return 0;
}

int32_t Firmware::freeBuffer(uint32_t body, const char** text)
{
    // The id is the first parameter; this opcode replies nothing.
    const uint32_t id = word(body + kBodyParams);
    auto it = buffers_.find(id);
    if (it == buffers_.end()) {
        *text = kTextInvalidBuffer;
        return kInvalidBuffer;
    }
    // A buffer goes with every child made of it, and a root gives its memory back.
    std::map<uint32_t, bool> gone{{id, true}};
    // Repeated until no buffer is added, so grandchildren are found whatever the order of ids in
    // the map.
    for (bool more = true; more;) {
        more = false;
        for (const auto& [other, b] : buffers_)
            if (b.parent && gone.count(b.parent) && !gone.count(other)) more = gone[other] = true;
    }
    // Frees each buffer found: its descriptor, and its memory only when it is a root.
    for (const auto& entry : gone) dropBuffer(entry.first);
    return 0;
}

int32_t Firmware::inquire(uint32_t body, const char** text)
{
    const uint32_t id = word(body + kBodyParams);
    // The inquiry type is parameter 1.
    const uint32_t type = word(body + kBodyParams + 8);
    // Three slots are zeroed, since serve() reports three replies for every inquiry.
    for (uint32_t i = 0; i < 3; ++i) answer(body, i, 0);
    auto it = buffers_.find(id);
    if (it == buffers_.end()) {
        *text = kTextInvalidBuffer;
        return kInvalidBuffer;
    }
    const Buffer& b = it->second;
    if (type == kInqDescriptor || type == kInqDescriptorRemote) {
        // The descriptor in board memory: its bus address, flagged as one, and the
        // processor's address of it.
        answer(body, 0, busAddress(b.descriptor));
        answer(body, 1, 1);
        answer(body, 2, processorAddress(b.descriptor));
        return 0;
    }
    uint32_t value = 0;
    switch (type) {
    case kInqSizeX: value = b.sizeX; break;
    case kInqSizeY: value = b.sizeY; break;
    case kInqBands: value = b.bands; break;
    case kInqType: value = b.type; break;
    case kInqBits: value = b.type & 0xFF; break;
    case kInqParent: value = b.parent; break;
    case kInqOffsetX: value = b.offsetX; break;
    case kInqOffsetY: value = b.offsetY; break;
    case kInqLocation: value = b.location; break;
    // The bus address of the buffer's first band.
    case kInqBusAddress: value = busAddress(b.offset); break;
    case kInqPitch: value = b.pitch; break;
    default:
        *text = kTextBadParameter;
        return kBadParameter;
    }
    answer(body, 0, value);
    return 0;
}

// A buffer's memory (of a root), descriptor and, of a JPEG object, what the object holds.
void Firmware::dropBuffer(uint32_t id)
{
    auto b = buffers_.find(id);
    if (b == buffers_.end()) return;
    // A child only points into its parent's memory, so only a root releases memory.
    if (!b->second.parent) release(b->second.offset);
    // Heap offsets start above the shadow areas, so 0 means no descriptor.
    if (b->second.descriptor) release(b->second.descriptor);
    // A JPEG object shares its header buffer's id and is dropped with it.
    auto j = jpegs_.find(id);
    if (j != jpegs_.end()) {
        dropJpeg(j->second);
        jpegs_.erase(j);
    }
    buffers_.erase(b);
}

// A one-dimensional buffer in board memory holding a copy of bytes; 0 when none fits.
uint32_t Firmware::temporary(uint32_t node, const uint8_t* bytes, uint32_t count)
{
    const char* text = nullptr;
    int32_t error = 0;
    // The transfer type's low byte gives 8-bit elements, so the buffer is count bytes wide; a
    // count of 0 still makes a one-byte buffer.
    const uint32_t id = makeBuffer(node, count ? count : 1, 1, 1, kTransferType, kLocBoard, &text, &error);
    // Copies only when a buffer was made.
    if (id && count) std::memcpy(memory() + buffers_[id].offset, bytes, count);
    return id;
}

// ---------------------------------------------------------------- JPEG objects

namespace {

uint32_t TableLimit(uint32_t type)
{
    // The largest table size PutTable accepts for each type; other types are accepted up to 4096
    // bytes.
    switch (type) {
    case kTableQuant: return 64;
    case kTableAc: return 178;
    case kTableDc: return 33;
    default: return kTableOtherMax;
    }
}

uint32_t CeilDiv(uint32_t a, uint32_t b)
{
    // Division rounded up: CeilDiv(10, 4) is 3. A zero divisor answers 0, and the sum is taken in
    // 64 bits.
    return b ? static_cast<uint32_t>((uint64_t{a} + b - 1) / b) : 0;
}

void Be16(std::vector<uint8_t>& o, uint32_t v)
{
    // Big-endian, the byte order of JPEG segment fields.
    o.push_back(static_cast<uint8_t>(v >> 8));
    o.push_back(static_cast<uint8_t>(v));
}

void Be32(std::vector<uint8_t>& o, uint32_t v)
{
    Be16(o, v >> 16);
    Be16(o, v & 0xFFFF);
}

} // namespace

void Firmware::dropJpeg(JpegObject& o)
{
    // Releases every block the object owns, including a table that was put but never finished,
    // then resets the object.
    for (JpegTable& t : o.tables) drop(t.data);
    drop(o.pending.data);
    for (JpegScan& sc : o.scans) {
        drop(sc.data);
        drop(sc.restarts);
    }
    for (Block& b : o.laid) drop(b);
    o = JpegObject{};
}

int32_t Firmware::jpeg(uint32_t body, uint32_t opcode, const char** text, uint32_t* replies)
{
    const uint32_t node = (word(body + kBodyThread) >> 16) & 0xFF;
    // The replies take the parameters' slots: every parameter is read first.
    uint32_t p[11];
    // Replies overwrite parameter slots, so all eleven parameters are copied out first.
    for (uint32_t i = 0; i < 11; ++i) p[i] = param(body, i);
    if (opcode == kOpJpegAlloc) {
        *replies = 1;
        int32_t error = 0;
        // The object is a one-band buffer of 512 8-bit elements holding the header words; jpegs_
        // is keyed by that buffer's id.
        const uint32_t id = makeBuffer(node, kJpegHeaderBand, 1, 1, 8, kLocBoard, text, &error);
        answer(body, 0, id);
        if (id) jpegs_[id] = JpegObject{};
        return error;
    }
    switch (opcode) {
    case kOpJpegPutTable: *replies = 1; break;
    case kOpJpegWrite: *replies = 1; break;
    case kOpJpegScan: *replies = 3; break;
    case kOpJpegGetTable: *replies = 2; break;
    default: *replies = 0; break;
    }
    // Reply slots are zeroed first, so every refusal leaves zeros.
    for (uint32_t i = 0; i < *replies; ++i) answer(body, i, 0);
    const uint32_t id = p[0];
    auto it = jpegs_.find(id);
    if (it == jpegs_.end()) {
        *text = kTextInvalidBuffer;
        return kInvalidBuffer;
    }
    JpegObject& o = it->second;
    // jpegs_ and buffers_ share ids and are erased together in dropBuffer(), so the header buffer
    // exists here.
    const uint32_t header = buffers_[id].offset;
    auto refuse = [&](int32_t code, const char* t) {
        *text = t;
        return code;
    };
    switch (opcode) {
    case kOpJpegControl:
        // Control 19021 comes before a file is read: the object keeps what it holds until
        // the file's tables and scans replace it.
        return 0;
    case kOpJpegFree:
        dropBuffer(id);
        return 0;
    case kOpJpegPutTable: {
        // The parameters are the table type, the table id and the byte size.
        const uint32_t type = p[1], table = p[2], size = p[3];
        if (size == 0 || size > TableLimit(type)) return refuse(kBadParameter, kTextBadParameter);
        // A newer put discards an unfinished earlier one.
        drop(o.pending.data);
        o.pending.type = type;
        o.pending.id = table;
        o.pending.data = take(size);
        if (o.pending.data.offset == kNoBlock) return refuse(kNoResources, kTextNoResources);
        // The host writes the table bytes at this processor address before sending TableDone.
        answer(body, 0, processorAddress(o.pending.data.offset));
        return 0;
    }
    case kOpJpegTableDone: {
        // TableDone must name the type and id of the pending put; otherwise it is refused and the
        // pending table stays.
        if (o.pending.data.offset == kNoBlock || o.pending.type != p[1] || o.pending.id != p[2])
            return refuse(kBadParameter, kTextBadParameter);
        bool replaced = false;
        // A table with the same type and id is replaced and its old block freed; otherwise the new
        // table is appended.
        for (JpegTable& t : o.tables)
            if (t.type == o.pending.type && t.id == o.pending.id) {
                drop(t.data);
                t.data = o.pending.data;
                replaced = true;
            }
        if (!replaced) o.tables.push_back(o.pending);
        // The block now belongs to the table list, so the pending entry is cleared without a drop.
        o.pending = JpegTable{};
        return 0;
    }
    case kOpJpegScan: {
        JpegScan sc;
        std::memcpy(sc.params, p, sizeof sc.params);
        // Needs all eleven parameters, a component index below 4, and nonzero p[7] and p[8], which
        // divide the width and the lines.
        if (paramCount(body) != 11 || p[1] >= kJpegMaxScans || p[7] == 0 || p[8] == 0)
            return refuse(kBadParameter, kTextBadParameter);
        // Restart markers of the scan: one between two restart intervals.  A baseline
        // interval counts 8 x 8 blocks, a lossless one lines of the component.
        const uint32_t width = CeilDiv(word(header + kJpegWidth), p[7]);
        const uint32_t height = CeilDiv(word(header + kJpegLines), p[8]);
        uint32_t intervals = 1;
        // Worked case: a baseline frame of 640 x 480 with divisors 1 and p[9] of 40 has 80 x 60 =
        // 4800 blocks, 120 intervals and 119 restart entries. Any other mode divides the scaled
        // lines by p[9] instead.
        if (p[9] && word(header + kJpegMode) == 0)
            intervals = CeilDiv(CeilDiv(width, 8) * CeilDiv(height, 8), p[9]);
        else if (p[9])
            intervals = CeilDiv(height, p[9]);
        sc.restartEntries = intervals ? intervals - 1 : 0;
        // p[6] is the size of the entropy-coded data; at least one byte is taken.
        sc.data = take(p[6] ? p[6] : 1);
        // A restart table is taken only when p[10] asks for one, with 8 bytes per entry and at
        // least 8 bytes.
        if (p[10]) sc.restarts = take(sc.restartEntries ? sc.restartEntries * 8 : 8);
        if (sc.data.offset == kNoBlock || (p[10] && sc.restarts.offset == kNoBlock)) {
            drop(sc.data);
            drop(sc.restarts);
            return refuse(kNoResources, kTextNoResources);
        }
        // The component count is read from the header now, before layJpeg() overwrites that word
        // with the scan count.
        o.components = word(header + kJpegCount);
        bool replaced = false;
        // A scan for the same component replaces the earlier one and frees its blocks.
        for (JpegScan& old : o.scans)
            if (old.params[1] == p[1]) {
                drop(old.data);
                drop(old.restarts);
                old = sc;
                replaced = true;
            }
        if (!replaced) o.scans.push_back(sc);
        answer(body, 0, processorAddress(sc.data.offset));
        answer(body, 1, p[10] ? processorAddress(sc.restarts.offset) : 0);
        answer(body, 2, p[10] ? sc.restartEntries : 0);
        return 0;
    }
    case kOpJpegWrite:
        if (!layJpeg(o, header)) {
            // On a failed layout slot 0 answers 1; blocks placed before the failure stay in laid
            // until the next write or free.
            answer(body, 0, 1);
            return refuse(kNoResources, kTextNoResources);
        }
        return 0;
    case kOpJpegGetTable:
        // With no matching table, both reply slots stay 0.
        for (const JpegTable& t : o.tables)
            if (t.type == p[1] && t.id == p[2]) {
                answer(body, 0, processorAddress(t.data.offset));
                answer(body, 1, t.data.bytes);
            }
        return 0;
    default:
        return refuse(kInvalidOpcode, kTextInvalidOpcode);
    }
}

// The object laid out for the host's store: the header segments, then per scan its
// "QVRL" segment, scan header and entropy-coded data, each in a block of board memory
// that the header names.
bool Firmware::layJpeg(JpegObject& o, uint32_t header)
{
    // Each write replaces the previous layout.
    for (Block& b : o.laid) drop(b);
    o.laid.clear();
    const uint8_t* m = memory();
    // Mode 3 selects the lossless frame marker and the lossless scan bytes below.
    const bool lossless = word(header + kJpegMode) == 3;
    std::vector<uint8_t> seg;
    // Quantization tables come first, each in its own DQT segment: a length of 3 plus the table,
    // then the id byte.
    for (const JpegTable& t : o.tables) {
        if (t.type != kTableQuant) continue;
        Be16(seg, 0xFFDB);
        Be16(seg, 3 + t.data.bytes);
        seg.push_back(static_cast<uint8_t>(t.id));
        seg.insert(seg.end(), m + t.data.offset, m + t.data.offset + t.data.bytes);
    }
    for (const JpegTable& t : o.tables) {
        if (t.type != kTableAc && t.type != kTableDc) continue;
        Be16(seg, 0xFFC4);
        Be16(seg, 3 + t.data.bytes);
        // AC tables carry class bit 0x10 and DC tables 0; the id takes the low four bits.
        seg.push_back(static_cast<uint8_t>((t.type == kTableAc ? 0x10 : 0) | (t.id & 15)));
        seg.insert(seg.end(), m + t.data.offset, m + t.data.offset + t.data.bytes);
    }
    const uint32_t count = o.components < kJpegMaxScans ? o.components : kJpegMaxScans;
    uint32_t maxH = 1, maxV = 1;
    for (const JpegScan& sc : o.scans) {
        // The largest divisors give the sampling factors. With divisors 1 and 2 the maximum is 2,
        // so a component with divisor 1 gets factor 2 and one with divisor 2 gets factor 1.
        maxH = std::max(maxH, sc.params[7]);
        maxV = std::max(maxV, sc.params[8]);
    }
    const uint32_t lines = word(header + kJpegLines), samples = word(header + kJpegWidth);
    // SOF3 for lossless and SOF0 otherwise, with a length of 8 plus 3 per component, for at most
    // four components.
    Be16(seg, lossless ? 0xFFC3 : 0xFFC0);
    Be16(seg, 8 + 3 * count);
    seg.push_back(static_cast<uint8_t>(word(header + kJpegPrecision)));
    Be16(seg, lines);
    Be16(seg, samples);
    seg.push_back(static_cast<uint8_t>(count));
    for (uint32_t k = 0; k < count; ++k) {
        const JpegScan* sc = nullptr;
        for (const JpegScan& r : o.scans)
            if (r.params[1] == k) sc = &r;
        seg.push_back(static_cast<uint8_t>(k + 1));
        // A component with no scan gets factors 1 x 1 and quantization table 0.
        seg.push_back(sc ? static_cast<uint8_t>((maxH / sc->params[7]) << 4 | (maxV / sc->params[8])) : 0x11);
        seg.push_back(sc ? static_cast<uint8_t>(sc->params[2]) : 0);
    }
    if (!o.scans.empty()) {
        // The restart interval back from the first scan's lines per interval; a lossless
        // frame without one has the whole component (lines rounded up to 4) in one.
        const uint32_t* p = o.scans.front().params;
        // Lossless intervals count samples: lines per interval times the component's width.
        const uint32_t ri = lossless ? p[9] * CeilDiv(samples, p[7]) : p[9];
        // A lossless interval that covers the whole component, with lines rounded up to 4 (101
        // lines give 104), writes no DRI segment.
        if (ri && !(lossless && p[9] == ((lines + 3) & ~3u) / p[8])) {
            Be16(seg, 0xFFDD);
            Be16(seg, 4);
            Be16(seg, ri);
        }
    }
    // Each placed block is recorded in laid, so dropJpeg() or the next write frees it.
    auto place = [&](const std::vector<uint8_t>& bytes, uint32_t* at) {
        Block b = take(static_cast<uint32_t>(bytes.size()));
        if (b.offset == kNoBlock) return false;
        std::memcpy(memory() + b.offset, bytes.data(), bytes.size());
        o.laid.push_back(b);
        *at = b.offset;
        return true;
    };
    uint32_t at = 0;
    if (!place(seg, &at)) return false;
    // The header gets the segments' processor address and length, a zero storage word and the scan
    // count.
    setWord(header + kJpegSegments, processorAddress(at));
    setWord(header + kJpegSegmentBytes, static_cast<uint32_t>(seg.size()));
    setWord(header + kJpegStorage, 0);
    setWord(header + kJpegCount, static_cast<uint32_t>(o.scans.size()));
    uint32_t i = 0;
    for (const JpegScan& sc : o.scans) {
        const uint32_t* p = sc.params;
        std::vector<uint8_t> v;
        // With a restart table, an APP0 "QVRL" segment lists n + 1, then 0, then the first word of
        // each 8-byte restart entry.
        if (p[10]) {
            const uint32_t n = sc.restartEntries;
            Be16(v, 0xFFE0);
            Be16(v, 14 + 4 * n);
            v.insert(v.end(), {'Q', 'V', 'R', 'L'});
            Be32(v, n + 1);
            Be32(v, 0);
            for (uint32_t k = 0; k < n; ++k) Be32(v, word(sc.restarts.offset + 8 * k));
        }
        // An SOS segment of length 8 for one component: id p[1] + 1, table selectors p[4] and
        // p[3], then p[5], then 0 or 63, then 0.
        Be16(v, 0xFFDA);
        Be16(v, 8);
        v.push_back(1);
        v.push_back(static_cast<uint8_t>(p[1] + 1));
        v.push_back(static_cast<uint8_t>((p[4] & 15) << 4 | (p[3] & 15)));
        v.push_back(static_cast<uint8_t>(p[5]));
        v.push_back(lossless ? 0 : 63);
        v.push_back(0);
        // The p[6] entropy-coded bytes from the scan's data block follow.
        v.insert(v.end(), m + sc.data.offset, m + sc.data.offset + p[6]);
        if (!place(v, &at)) return false;
        // Scan i's address and length go into header slots 48 bytes apart.
        setWord(header + kJpegScan + kJpegScanStride * i, processorAddress(at));
        setWord(header + kJpegScanBytes + kJpegScanStride * i, static_cast<uint32_t>(v.size()));
        ++i;
    }
    return true;
}

// ---------------------------------------------------------------- pattern models and results

int32_t Firmware::pattern(uint32_t body, uint32_t opcode, const char** text, uint32_t* replies)
{
    const uint32_t node = (word(body + kBodyThread) >> 16) & 0xFF;
    // The replies take the parameters' slots: the two used are read first.
    const uint32_t id = param(body, 0), type = param(body, 1);
    auto refuse = [&](int32_t code, const char* t) {
        *text = t;
        return code;
    };
    auto make = [&](ObjectKind kind) {
        *replies = 1;
        // A new object starts with no block until place() fills it.
        const uint32_t made = newId(node);
        answer(body, 0, made);
        if (!made) return refuse(kNoResources, kTextNoResources);
        objects_[made].kind = kind;
        return 0;
    };
    switch (opcode) {
    case kOpPatAllocResult: return make(ObjectKind::PatternResult);
    case kOpBlobAllocFeatureList: return make(ObjectKind::FeatureList);
    case kOpBlobAllocResult: return make(ObjectKind::BlobResult);
    case kOpPatRead: {
        *replies = 1;
        answer(body, 0, 0);
        auto b = buffers_.find(id);
        if (b == buffers_.end()) return refuse(kInvalidBuffer, kTextInvalidBuffer);
        // A model is the bytes of the buffer's first line: sizeX elements of whole bytes.
        const uint32_t bytes = b->second.sizeX * (((b->second.type & 0xFF) + 7) / 8);
        const uint32_t made = newId(node);
        if (!made) return refuse(kNoResources, kTextNoResources);
        Object model;
        model.kind = ObjectKind::Model;
        model.block = take(bytes);
        if (model.block.offset == kNoBlock) return refuse(kNoResources, kTextNoResources);
        std::memcpy(memory() + model.block.offset, memory() + b->second.offset, bytes);
        objects_[made] = model;
        answer(body, 0, made);
        return 0;
    }
    default:
        break;
    }
    auto it = objects_.find(id);
    switch (opcode) {
    case kOpPatWrite: *replies = 2; break;
    case kOpPatGetNumber: *replies = 1; break;
    case kOpPatGetResult: *replies = 2; break;
    case kOpPatInquire: *replies = 1; break;
    case kOpBlobGetResult:
    case kOpBlobGetRuns: *replies = 3; break;
    default: *replies = 0; break;
    }
    // Reply slots are zeroed first, so refusals reply zeros.
    for (uint32_t i = 0; i < *replies; ++i) answer(body, i, 0);
    if (it == objects_.end()) return refuse(kInvalidBuffer, kTextInvalidBuffer);
    Object& ob = it->second;
    const bool model = ob.kind == ObjectKind::Model;
    const bool patternResult = ob.kind == ObjectKind::PatternResult;
    const bool blobResult = ob.kind == ObjectKind::BlobResult;
    // The result count of a pattern result's block.
    auto count = [&]() -> uint32_t {
        // A block shorter than 24 bytes holds no records.
        if (ob.block.offset == kNoBlock || ob.block.bytes < kPatRecordsAt) return 0;
        int16_t n = 0;
        std::memcpy(&n, memory() + ob.block.offset + kPatCountAt, 2);
        // Clamped to the records that fit. A 100-byte block holds (100 - 24) / 28 = 2 records, so
        // a stored count of 5 answers 2; zero or a negative count answers 0.
        const uint32_t fit = (ob.block.bytes - kPatRecordsAt) / kPatRecordBytes;
        return n <= 0 ? 0 : std::min(static_cast<uint32_t>(n), fit);
    };
    switch (opcode) {
    // Either free opcode frees an object of any kind.
    case kOpPatFree:
    case kOpBlobFree:
        drop(ob.block);
        objects_.erase(it);
        return 0;
    case kOpPatWrite: {
        if (!model) return refuse(kBadParameter, kTextBadParameter);
        // The model's bytes go back to the host in a new one-dimensional buffer, and slot 1 gives
        // their length.
        const uint32_t buffer = temporary(node, memory() + ob.block.offset, ob.block.bytes);
        if (!buffer) return refuse(kNoResources, kTextNoResources);
        answer(body, 0, buffer);
        answer(body, 1, ob.block.bytes);
        return 0;
    }
    case kOpPatInquire: {
        if (!model) return refuse(kBadParameter, kTextBadParameter);
        if (type != 0) return refuse(kBadParameter, kTextBadParameter);
        // The bus address, as a double, fills both words of slot 0 over the zeroed reply.
        const double bus = busAddress(ob.block.offset);
        std::memcpy(memory() + body + kBodyParams, &bus, 8);
        return 0;
    }
    case kOpPatGetNumber:
        if (!patternResult) return refuse(kBadParameter, kTextBadParameter);
        answer(body, 0, count());
        return 0;
    case kOpPatGetResult: {
        if (!patternResult) return refuse(kBadParameter, kTextBadParameter);
        if (ob.block.offset == kNoBlock) return 0;
        // Type 0 answers the block's bus address; any other type copies the records out.
        if (type == 0) {
            answer(body, 0, busAddress(ob.block.offset));
            return 0;
        }
        // Any other type: the records in a temporary buffer.
        const uint32_t n = count();
        if (n == 0) return 0;
        const uint32_t buffer = temporary(node, memory() + ob.block.offset + kPatRecordsAt, n * kPatRecordBytes);
        if (!buffer) return refuse(kNoResources, kTextNoResources);
        // The id of the records' buffer goes in slot 1; slot 0 stays 0.
        answer(body, 1, buffer);
        return 0;
    }
    case kOpBlobGetResult:
    case kOpBlobGetRuns: {
        if (!blobResult) return refuse(kBadParameter, kTextBadParameter);
        if (ob.block.offset == kNoBlock) return 0;
        const uint32_t buffer = temporary(node, memory() + ob.block.offset, ob.block.bytes);
        if (!buffer) return refuse(kNoResources, kTextNoResources);
        answer(body, 0, buffer);
        answer(body, 1, busAddress(buffers_[buffer].offset));
        // Runs report a third of the byte count, so 30 bytes give 10; a result reports the full
        // count.
        answer(body, 2, opcode == kOpBlobGetRuns ? ob.block.bytes / 3 : ob.block.bytes);
        return 0;
    }
    default:
        return refuse(kInvalidOpcode, kTextInvalidOpcode);
    }
}

bool Firmware::place(uint32_t id, const uint8_t* bytes, uint32_t count)
{
    auto it = objects_.find(id);
    // Refused before boot() has succeeded, or for an unknown id.
    if (!running_ || it == objects_.end()) return false;
    Object& ob = it->second;
    if (ob.kind != ObjectKind::PatternResult && ob.kind != ObjectKind::BlobResult) return false;
    // The old result goes first, so its memory can be reused for the new one; a count of 0 leaves
    // the object without a block.
    drop(ob.block);
    if (count == 0) return true;
    ob.block = take(count);
    if (ob.block.offset == kNoBlock) return false;
    std::memcpy(memory() + ob.block.offset, bytes, count);
    return true;
}

// ---------------------------------------------------------------- inspection

namespace {
Board* FindBoard(SimState& s, int board)
{
    // An out-of-range index gives null.
    return board >= 0 && board < static_cast<int>(s.m().boards.size()) ? s.m().boards[board].get() : nullptr;
}
} // namespace

bool CpuView::placeResult(uint32_t id, const std::vector<uint8_t>& bytes) const
{
    SimState& s = SimState::get();
    // Takes the plain machine lock, which simcore.h describes as recursive, rather than an
    // AccessLock, so due events are not caught up first.
    std::lock_guard<boardsim::MachineMutex> guard(s.mutex);
    Board* b = FindBoard(s, board);
    // False for an unknown board or one without firmware; otherwise place() gives the answer.
    if (!b || !b->cpu.firmware) return false;
    return b->cpu.firmware->place(id, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

} // namespace boardsim
