/*
 * Drives one Vulkan device: picks a compute queue, hands out buffers within a memory budget,
 * builds compute pipelines, and records copies and dispatches for the queue. Work goes into the
 * current batch, which opens on first use and is submitted with a fence; the batches then take
 * turns, so the host can record one while another runs. upload, download and submit wait for
 * everything submitted, while submitAsync returns a ticket for wait. A Buffer points back to its
 * Context to return its share of the budget, so it must be destroyed first.
 */
#include "vulkan/context.h"

#include <cstring>
#include <new>
#include <vector>

#include "qiro/error.h"
#include "vulkan/error.h"
#include "vulkan/shaders.h"

namespace qiro::vulkan {

namespace {

// Dispatches per batch: the descriptor pool holds this many sets, and a batch that would need more
// is run first. A network's whole graph fits in one batch (Real-ESRGAN's, the longest, takes about
// 1,700: one per conv and per part of each concat).
constexpr std::uint32_t kSetsPerBatch = 4096;
// Sizes the descriptor pools for the worst case, 4096 * 8 = 32,768 descriptors. As createPipeline
// refuses shaders with more bindings, a batch reaches its limit of sets before it can run out of
// descriptors.
constexpr std::uint32_t kMaxBindings = 8;

// Rounds down: 1.5 MiB prints as "1 MiB".
std::string mebibytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

// The source is left empty. Its null m_context and zero m_budgeted keep its destructor from giving
// the same bytes back to the budget a second time.
Buffer::Buffer(Buffer&& other) noexcept
    : m_context(std::exchange(other.m_context, nullptr)),
      m_buffer(std::move(other.m_buffer)),
      m_memory(std::move(other.m_memory)),
      m_mapped(std::exchange(other.m_mapped, nullptr)),
      m_bytes(std::exchange(other.m_bytes, 0)),
      m_budgeted(std::exchange(other.m_budgeted, 0)) {}

// The old contents are released first, or their bytes would stay counted in m_allocated. The self
// check matters because release() would destroy the very buffer being moved.
Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        release();
        m_context = std::exchange(other.m_context, nullptr);
        m_buffer = std::move(other.m_buffer);
        m_memory = std::move(other.m_memory);
        m_mapped = std::exchange(other.m_mapped, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
        m_budgeted = std::exchange(other.m_budgeted, 0);
    }
    return *this;
}

Buffer::~Buffer() { release(); }

// Leaves the object empty, so a second call, such as the destructor's after a move, does nothing.
void Buffer::release() {
    // The buffer goes before its memory; mapped memory is unmapped by vkFreeMemory.
    m_buffer.reset();
    m_memory.reset();
    // Host buffers were never counted and carry 0 here, so the account stays right for both kinds.
    if (m_context) m_context->m_allocated -= m_budgeted;
    m_context = nullptr;
    m_mapped = nullptr;
    m_bytes = 0;
    m_budgeted = 0;
}

// Handles go to their owners as soon as they are made, so a throw halfway still destroys what
// exists, although ~Context does not run for an object whose constructor failed. Errors leave as
// QiroError with the device's name in front.
Context::Context(std::shared_ptr<Instance> instance, const PhysicalDevice& device,
                 const ContextOptions& options)
    : m_instance(std::move(instance)), m_physical(device.handle), m_name(device.name) {
    try {
        std::uint32_t familyCount = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(m_physical, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        vkGetPhysicalDeviceQueueFamilyProperties(m_physical, &familyCount, families.data());
        // A compute-only family where there is one: on discrete GPUs it runs beside the display's work.
        int family = -1;
        for (std::uint32_t i = 0; i < familyCount; ++i) {
            if (!(families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) || families[i].queueCount == 0) continue;
            // The first compute family is taken, then replaced by any later one without graphics.
            // With graphics and compute in family 0 and compute alone in family 1, the choice is
            // 1.
            if (family < 0 || !(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) family = int(i);
        }
        if (family < 0) throw QiroError("no compute queue");

        vkGetPhysicalDeviceMemoryProperties(m_physical, &m_memory);
        // A quarter of the memory is left alone: 8 GiB gives a share of 6 GiB. Dividing before
        // multiplying rules out overflow.
        const std::uint64_t heapShare = device.memoryBytes / 4 * 3;
        // An option of 0 means no limit from the caller. Any other value can lower the share but
        // not raise it.
        m_budget = options.memoryBudgetBytes ? std::min(options.memoryBudgetBytes, heapShare) : heapShare;
        if (m_budget < kMinDeviceMemoryBytes)
            throw QiroError("too little memory (" + mebibytes(m_budget) + " usable, at least " +
                            mebibytes(kMinDeviceMemoryBytes) + " needed)");
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(m_physical, &properties);
        m_maxInvocations = properties.limits.maxComputeWorkGroupInvocations;
        // At least 1, because dispatch() takes offsets modulo this value.
        m_offsetAlignment = std::max<std::size_t>(properties.limits.minStorageBufferOffsetAlignment, 1);
        // Vulkan 1.1 names the largest allocation; before it, the least every device makes.
        m_maxAllocation = std::uint64_t(1) << 30;
        if (properties.apiVersion >= VK_API_VERSION_1_1) {
            VkPhysicalDeviceMaintenance3Properties maintenance3{};
            maintenance3.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES;
            VkPhysicalDeviceProperties2 properties2{};
            properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
            // The driver writes its answer into the chained structure, which it recognises by
            // sType.
            properties2.pNext = &maintenance3;
            vkGetPhysicalDeviceProperties2(m_physical, &properties2);
            m_maxAllocation = maintenance3.maxMemoryAllocationSize;
        }

        // Unified memory: one memory type both device-local and host-visible-coherent, as on
        // integrated GPUs and software devices; buffers are then mapped and never staged.
        if (!options.forceStaging)
            for (std::uint32_t i = 0; i < m_memory.memoryTypeCount; ++i) {
                const VkMemoryPropertyFlags flags = m_memory.memoryTypes[i].propertyFlags;
                const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT |
                                                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                     VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
                // A small device-local host-visible window (the 256 MiB BAR of discrete GPUs) is
                // not unified memory: it would not hold a run.
                if ((flags & wanted) == wanted &&
                    m_memory.memoryHeaps[m_memory.memoryTypes[i].heapIndex].size >= device.memoryBytes)
                    m_unified = true;
            }

        // Only pointed to by the queue description, so it has to live until vkCreateDevice has
        // returned.
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{};
        queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queue.queueFamilyIndex = std::uint32_t(family);
        queue.queueCount = 1;
        queue.pQueuePriorities = &priority;
        // 16-bit storage halves every tensor's memory and traffic; the shaders still compute in
        // float32, so shaderFloat16 is not needed.
        VkPhysicalDevice16BitStorageFeatures storage16{};
        storage16.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES;
        VkPhysicalDeviceFeatures2 features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.pNext = &storage16;
        // On a Vulkan 1.0 device the query is skipped and storage16 stays zeroed, which leaves
        // half storage off.
        if (properties.apiVersion >= VK_API_VERSION_1_1) vkGetPhysicalDeviceFeatures2(m_physical, &features);
        m_halfStorage = storage16.storageBuffer16BitAccess == VK_TRUE && !options.float32Only;
        VkPhysicalDevice16BitStorageFeatures enabled16{};
        enabled16.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES;
        enabled16.storageBuffer16BitAccess = m_halfStorage ? VK_TRUE : VK_FALSE;

        VkDeviceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        // The feature has to be enabled at creation to be usable, and asking for one the device
        // lacks makes vkCreateDevice fail. So it is chained in just where it was reported and not
        // turned off by the options.
        if (m_halfStorage) info.pNext = &enabled16;
        info.queueCreateInfoCount = 1;
        info.pQueueCreateInfos = &queue;
        VkDevice handle = VK_NULL_HANDLE;
        check(vkCreateDevice(m_physical, &info, nullptr, &handle), "vkCreateDevice");
        m_device.reset(handle);
        vkGetDeviceQueue(handle, std::uint32_t(family), 0, &m_queue);

        VkCommandPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // Without this flag, beginRecording() could not reset one command buffer while another of
        // the same pool is still running.
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        poolInfo.queueFamilyIndex = std::uint32_t(family);
        VkCommandPool pool = VK_NULL_HANDLE;
        check(vkCreateCommandPool(handle, &poolInfo, nullptr, &pool), "vkCreateCommandPool");
        m_commandPool = CommandPoolHandle(handle, pool);
        // Each batch has its own command buffer, descriptor pool and fence, so one can be reset
        // and recorded again without touching what another is using.
        for (Batch& batch : m_batches) {
            VkCommandBufferAllocateInfo commandInfo{};
            commandInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
            commandInfo.commandPool = pool;
            commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
            commandInfo.commandBufferCount = 1;
            check(vkAllocateCommandBuffers(handle, &commandInfo, &batch.commands),
                  "vkAllocateCommandBuffers");

            const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kSetsPerBatch * kMaxBindings};
            VkDescriptorPoolCreateInfo descriptorInfo{};
            descriptorInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
            descriptorInfo.maxSets = kSetsPerBatch;
            descriptorInfo.poolSizeCount = 1;
            descriptorInfo.pPoolSizes = &size;
            VkDescriptorPool descriptors = VK_NULL_HANDLE;
            check(vkCreateDescriptorPool(handle, &descriptorInfo, nullptr, &descriptors),
                  "vkCreateDescriptorPool");
            batch.descriptors = DescriptorPoolHandle(handle, descriptors);

            // The fence starts unsignalled. That is harmless because waitFor() skips a batch that
            // has not been submitted.
            VkFenceCreateInfo fenceInfo{};
            fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
            VkFence fence = VK_NULL_HANDLE;
            check(vkCreateFence(handle, &fenceInfo, nullptr, &fence), "vkCreateFence");
            batch.fence = FenceHandle(handle, fence);
        }
    } catch (const std::bad_alloc&) {
        // Turned into a QiroError so that a failed start does not look like a buffer over budget,
        // which createBuffer() also reports as std::bad_alloc.
        throw QiroError(m_name + ": out of memory while starting the device");
    } catch (const std::exception& e) {
        throw QiroError(m_name + ": " + e.what());
    }
}

Context::~Context() {
    // Objects of the device go before it; the members below are destroyed in reverse order, the
    // device last, but work still running must finish first.
    if (m_device) vkDeviceWaitIdle(m_device.get());
}

// Creates a buffer, finds memory for it, binds the two and maps the memory where the host can see
// it. The budget is not touched here; createBuffer() does that for the buffers that count.
Context::Allocation Context::allocate(std::size_t bytes, VkBufferUsageFlags usage,
                                      VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) {
    VkDevice device = m_device.get();
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = bytes;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    check(vkCreateBuffer(device, &info, nullptr, &buffer), "vkCreateBuffer");
    Allocation a;
    a.buffer = BufferHandle(device, buffer);

    VkMemoryRequirements needs{};
    vkGetBufferMemoryRequirements(device, buffer, &needs);
    int type = -1;
    // The first pass wants the preferred flags too, the second settles for the required ones.
    // createHostBuffer(), for instance, looks for visible, coherent and cached memory, then for
    // visible and coherent. Within a pass the lowest index wins, which follows Vulkan's ordering
    // of otherwise equal types by performance.
    for (const VkMemoryPropertyFlags wanted : {required | preferred, required}) {
        for (std::uint32_t i = 0; i < m_memory.memoryTypeCount && type < 0; ++i)
            if ((needs.memoryTypeBits & (1u << i)) &&
                (m_memory.memoryTypes[i].propertyFlags & wanted) == wanted)
                type = int(i);
        if (type >= 0) break;
    }
    if (type < 0) throw QiroError("no memory type for a buffer of " + std::to_string(bytes) + " bytes");
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The driver's size, which can exceed the requested bytes through alignment and padding.
    alloc.allocationSize = needs.size;
    alloc.memoryTypeIndex = std::uint32_t(type);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    check(vkAllocateMemory(device, &alloc, nullptr, &memory), "vkAllocateMemory");
    a.memory = MemoryHandle(device, memory);
    check(vkBindBufferMemory(device, buffer, memory, 0), "vkBindBufferMemory");
    // The mapping lasts as long as the memory. Device-local memory can be host-visible as well, so
    // a pointer may come back even when the caller did not ask for one.
    if (m_memory.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)
        check(vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &a.mapped), "vkMapMemory");
    return a;
}

// Throws std::bad_alloc when the budget or the largest single allocation would be exceeded. With a
// budget of 100 MiB and 90 MiB taken, 10 MiB still fits and one byte more does not.
Buffer Context::createBuffer(std::size_t bytes) {
    // Vulkan forbids buffers of size 0, so an empty request still gets 4 bytes.
    bytes = std::max<std::size_t>(bytes, 4);
    // Subtracting on the budget's side keeps a huge request from overflowing a sum. The difference
    // cannot wrap, since this check holds m_allocated at or below m_budget.
    if (bytes > m_budget - m_allocated || bytes > m_maxAllocation) throw std::bad_alloc();
    // Transfer in both directions is needed for upload(), download() and recordCopy(), on top of
    // binding the buffer in a dispatch.
    const VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                     VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    const VkMemoryPropertyFlags hostFlags =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    Allocation a = m_unified ? allocate(bytes, usage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | hostFlags, 0)
                             : allocate(bytes, usage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
    Buffer buffer;
    buffer.m_context = this;
    buffer.m_buffer = std::move(a.buffer);
    buffer.m_memory = std::move(a.memory);
    // Staged buffers are never touched by the host, even where their memory happens to be mappable.
    buffer.m_mapped = m_unified ? a.mapped : nullptr;
    buffer.m_bytes = bytes;
    buffer.m_budgeted = bytes;
    // Counted after the allocation has succeeded; a throw above leaves the budget unchanged.
    m_allocated += bytes;
    return buffer;
}

// Memory the host keeps mapped, to be copied to and from. It has no storage usage, so it cannot be
// bound in a dispatch, and it is not counted against the device budget.
Buffer Context::createHostBuffer(std::size_t bytes) {
    bytes = std::max<std::size_t>(bytes, 4);
    // Cached where there is such memory: the host reads results back from it.
    Allocation a = allocate(bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                            VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
    Buffer buffer;
    buffer.m_context = this;
    buffer.m_buffer = std::move(a.buffer);
    buffer.m_memory = std::move(a.memory);
    buffer.m_mapped = a.mapped;
    buffer.m_bytes = bytes;
    return buffer;
}

// Copies the first `bytes` bytes of one buffer to the start of the other. Nothing moves until the
// batch is submitted, so both buffers must stay alive until it has finished.
void Context::recordCopy(const Buffer& from, const Buffer& to, std::size_t bytes) {
    checkRange("copy", from, bytes, 0);
    checkRange("copy", to, bytes, 0);
    recordCopyCommand(from.get(), to.get(), bytes, 0, 0);
}

void Context::recordCopyCommand(VkBuffer from, VkBuffer to, std::size_t bytes, std::size_t fromOffset,
                                std::size_t toOffset) {
    // Comes first because the barrier and the copy need an open command buffer.
    beginRecording();
    // The copy waits for the dispatches and host writes before it, and those after it wait for the copy.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_HOST_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    VkCommandBuffer commands = m_batches[m_current].commands;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_HOST_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
    const VkBufferCopy region{fromOffset, toOffset, bytes};
    vkCmdCopyBuffer(commands, from, to, 1, &region);
}

// Opens the current batch, or does nothing if it is open already, so each recording method can
// call it without asking. It blocks while the batch's previous submission is still running, which
// limits how far the host can get ahead of the device.
void Context::beginRecording() {
    Batch& batch = m_batches[m_current];
    if (batch.recording) return;
    // The batch's command buffer and descriptor sets may still be in use by its last submission.
    waitFor(batch);
    // Allowed only after the wait above: a command buffer that is still pending must not be reset.
    check(vkResetCommandBuffer(batch.commands, 0), "vkResetCommandBuffer");
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    // A recording is submitted once and recorded afresh for the next use of the batch.
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    check(vkBeginCommandBuffer(batch.commands, &begin), "vkBeginCommandBuffer");
    batch.recording = true;
    // Everything submitted before, a batch still running included, is done before this batch
    // starts: consecutive runs share the buffers of their intermediate tensors.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT |
                            VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    // A barrier outside a render pass also covers commands submitted earlier to the same queue, so
    // the order between batches needs no semaphore.
    vkCmdPipelineBarrier(batch.commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

// Needs an open batch. Ends it, submits it with its fence and moves on to the next one without
// waiting.
Context::Ticket Context::submitRecorded() {
    Batch& batch = m_batches[m_current];
    // Whatever the batch wrote is visible to the host and to copies once the fence signals.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT;
    vkCmdPipelineBarrier(
        batch.commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
        VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
    // Cleared before the calls that can throw: if one fails, the next beginRecording() starts over
    // instead of adding to a command buffer that has ended.
    batch.recording = false;
    check(vkEndCommandBuffer(batch.commands), "vkEndCommandBuffer");
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &batch.commands;
    VkFence fence = batch.fence.get();
    // The fence is still signalled from the batch's last run, and vkQueueSubmit requires an
    // unsignalled one.
    check(vkResetFences(m_device.get(), 1, &fence), "vkResetFences");
    check(vkQueueSubmit(m_queue, 1, &submit, fence), "vkQueueSubmit");
    // Set once the submission has succeeded. Waiting on a fence that was never submitted would
    // block forever, as waitFor() has no timeout.
    batch.inFlight = true;
    // A ticket is the batch's index and not a running number; with two batches the tickets go 0,
    // 1, 0. Once the slot is submitted again, an old ticket stands for the newer work.
    const Ticket ticket = m_current;
    m_current = (m_current + 1) % m_batches.size();
    return ticket;
}

// Waits for a batch's last submission and makes its descriptor sets available again. A batch that
// is not in flight returns at once, so waiting twice does no harm.
void Context::waitFor(Batch& batch) {
    if (!batch.inFlight) return;
    VkFence fence = batch.fence.get();
    check(vkWaitForFences(m_device.get(), 1, &fence, VK_TRUE, UINT64_MAX), "vkWaitForFences");
    // Frees the batch's sets in one call. It must follow the fence, because the device reads them
    // until then, and the count of sets goes back to 0 with it.
    check(vkResetDescriptorPool(m_device.get(), batch.descriptors.get(), 0), "vkResetDescriptorPool");
    batch.sets = 0;
    batch.inFlight = false;
}

// Submits the open batch, if there is one, and waits for all of them. Afterwards the device has
// nothing of this context left to run, so the host may read and write mapped buffers.
void Context::runRecorded() {
    if (m_batches[m_current].recording) submitRecorded();
    for (Batch& batch : m_batches) waitFor(batch);
}

void Context::submit() { runRecorded(); }

// Opens a batch even when nothing was recorded, so there is a valid ticket to return in any case.
// The call can still block, when the batch whose turn it is has not finished its previous run.
Context::Ticket Context::submitAsync() {
    beginRecording();
    return submitRecorded();
}

// Returns at once if the batch has been waited for already; at() throws std::out_of_range for a
// ticket that names no batch.
void Context::wait(Ticket ticket) { waitFor(m_batches.at(ticket)); }

// Drops what the open batch has recorded without running it. Work already submitted is not taken
// back, including earlier parts of a graph that dispatch() had to run because the batch was full.
void Context::discardRecorded() {
    Batch& batch = m_batches[m_current];
    if (!batch.recording) return;
    batch.recording = false;
    check(vkEndCommandBuffer(batch.commands), "vkEndCommandBuffer");
    // No wait is needed: these sets were never submitted, and beginRecording() had waited for the
    // batch's previous run.
    check(vkResetDescriptorPool(m_device.get(), batch.descriptors.get(), 0), "vkResetDescriptorPool");
    batch.sets = 0;
}

// Returns after the copy has finished, along with everything recorded before it. The callers
// depend on this: upload() frees its staging memory on return and download() reads from it
// straight away.
void Context::copyThroughStaging(VkBuffer from, VkBuffer to, std::size_t bytes, std::size_t fromOffset,
                                 std::size_t toOffset) {
    recordCopyCommand(from, to, bytes, fromOffset, toOffset);
    runRecorded();
}

// Tests the offset first, so that the subtraction cannot wrap and offset + bytes is never formed.
// In a buffer of 100 bytes at offset 60, 40 bytes pass and 41 throw.
void Context::checkRange(const char* what, const Buffer& buffer, std::size_t bytes,
                         std::size_t offset) const {
    if (offset > buffer.bytes() || bytes > buffer.bytes() - offset)
        throw QiroError(m_name + ": " + what + " of " + std::to_string(bytes) + " bytes at " +
                        std::to_string(offset) + " past the end of a buffer of " +
                        std::to_string(buffer.bytes()));
}

void Context::upload(Buffer& buffer, const void* data, std::size_t bytes, std::size_t offset) {
    // Checked before the early return, so a bad offset is reported even for 0 bytes.
    checkRange("upload", buffer, bytes, offset);
    if (bytes == 0) return;
    if (buffer.m_mapped) {
        // Earlier dispatches may still read the old contents.
        runRecorded();
        std::memcpy(static_cast<char*>(buffer.m_mapped) + offset, data, bytes);
        return;
    }
    // The staging memory lives for this call alone and is not counted in m_allocated.
    Allocation staging =
        allocate(bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                 VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0);
    std::memcpy(staging.mapped, data, bytes);
    copyThroughStaging(staging.buffer.get(), buffer.get(), bytes, 0, offset);
}

// Blocks until the work recorded so far has run, then copies the bytes out, directly from mapped
// memory or through a staging buffer.
void Context::download(const Buffer& buffer, void* data, std::size_t bytes, std::size_t offset) {
    checkRange("download", buffer, bytes, offset);
    if (bytes == 0) return;
    if (buffer.m_mapped) {
        // Submits the open batch as well, since the dispatches that produce these contents may
        // only have been recorded so far.
        runRecorded();
        std::memcpy(data, static_cast<const char*>(buffer.m_mapped) + offset, bytes);
        return;
    }
    // Cached host memory where there is some: reading uncached memory is slow.
    Allocation staging = allocate(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                  VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
    copyThroughStaging(buffer.get(), staging.buffer.get(), bytes, offset, 0);
    std::memcpy(data, staging.mapped, bytes);
}

// Builds a compute pipeline whose bindings 0 to `bindings` - 1 are storage buffers and whose
// specialisation constants are numbered by their position in the span. Finished handles collect in
// p, so a throw at a later step frees the earlier ones.
Pipeline Context::createPipeline(std::string_view shader, std::uint32_t bindings,
                                 std::span<const std::uint32_t> specialisation, std::uint32_t pushBytes) {
    const std::span<const std::uint32_t> code = shaderCode(shader);
    if (code.empty()) throw QiroError("no compute shader named " + std::string(shader));
    if (bindings > kMaxBindings) throw QiroError("shader " + std::string(shader) + " has too many bindings");
    VkDevice device = m_device.get();
    Pipeline p;
    p.bindings = bindings;
    p.pushBytes = pushBytes;

    VkShaderModuleCreateInfo moduleInfo{};
    moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // In bytes, although the code is an array of 32-bit words: 100 words give 400.
    moduleInfo.codeSize = code.size_bytes();
    moduleInfo.pCode = code.data();
    VkShaderModule module = VK_NULL_HANDLE;
    check(vkCreateShaderModule(device, &moduleInfo, nullptr, &module), "vkCreateShaderModule");
    p.module = ShaderModuleHandle(device, module);

    std::vector<VkDescriptorSetLayoutBinding> slots(bindings);
    for (std::uint32_t i = 0; i < bindings; ++i)
        slots[i] = {i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo setInfo{};
    setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    setInfo.bindingCount = bindings;
    setInfo.pBindings = slots.data();
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    check(vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout), "vkCreateDescriptorSetLayout");
    p.setLayout = DescriptorSetLayoutHandle(device, setLayout);

    const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, pushBytes};
    VkPipelineLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &setLayout;
    // Vulkan does not allow a push constant range of size 0, so a pipeline without push constants
    // declares none and the range above is ignored.
    layoutInfo.pushConstantRangeCount = pushBytes ? 1 : 0;
    layoutInfo.pPushConstantRanges = &range;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    check(vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout), "vkCreatePipelineLayout");
    p.layout = PipelineLayoutHandle(device, layout);

    // Value i becomes constant i, read from 4 * i bytes into the data, so ids 0, 1 and 2 sit at
    // offsets 0, 4 and 8. The order of the span must match the ids in the shader.
    std::vector<VkSpecializationMapEntry> entries(specialisation.size());
    for (std::size_t i = 0; i < specialisation.size(); ++i)
        entries[i] = {std::uint32_t(i), std::uint32_t(i * sizeof(std::uint32_t)), sizeof(std::uint32_t)};
    VkSpecializationInfo specInfo{};
    specInfo.mapEntryCount = std::uint32_t(entries.size());
    specInfo.pMapEntries = entries.data();
    specInfo.dataSize = specialisation.size_bytes();
    specInfo.pData = specialisation.data();
    VkComputePipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = "main";
    info.stage.pSpecializationInfo = specialisation.empty() ? nullptr : &specInfo;
    info.layout = layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    check(vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline),
          "vkCreateComputePipelines");
    p.pipeline = PipelineHandle(device, pipeline);
    return p;
}

// Records one dispatch, with the buffers bound in the order given. `push` must point to
// pipeline.pushBytes bytes and is not read when that is 0. The buffers and the pipeline must
// outlive the batch's run, as the recording refers to them and does not keep them alive.
void Context::dispatch(const Pipeline& pipeline, std::initializer_list<BufferRange> buffers, const void* push,
                       std::uint32_t groupsX, std::uint32_t groupsY, std::uint32_t groupsZ) {
    if (buffers.size() != pipeline.bindings)
        throw QiroError("a dispatch with " + std::to_string(buffers.size()) + " buffers for a pipeline of " +
                        std::to_string(pipeline.bindings));
    for (const BufferRange& r : buffers) {
        // VK_WHOLE_SIZE stands for the rest of the buffer and is the largest 64-bit value, so
        // checkRange() would reject it.
        if (r.bytes != VK_WHOLE_SIZE) checkRange("binding", *r.buffer, r.bytes, r.offset);
        // Vulkan requires this of storage buffer offsets. With an alignment of 64, offset 128 is
        // accepted and 96 throws.
        if (r.offset % m_offsetAlignment != 0)
            throw QiroError(m_name + ": a binding at offset " + std::to_string(r.offset) +
                            ", not a multiple of " + std::to_string(m_offsetAlignment));
    }
    // A graph longer than a batch runs in several: the host waits in between.
    if (m_batches[m_current].sets == kSetsPerBatch) runRecorded();
    // Has to come before a set is allocated, because opening a batch may reset its descriptor
    // pool.
    beginRecording();
    // Looked up only now, since running a full batch above moves m_current on.
    Batch& batch = m_batches[m_current];
    VkDevice device = m_device.get();
    VkDescriptorSetLayout setLayout = pipeline.setLayout.get();
    // Each dispatch gets a new set: one already recorded in this batch must not be rewritten
    // before the batch has run.
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = batch.descriptors.get();
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &setLayout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    check(vkAllocateDescriptorSets(device, &alloc, &set), "vkAllocateDescriptorSets");
    ++batch.sets;
    std::vector<VkDescriptorBufferInfo> infos;
    // The writes below keep pointers into this vector, so it is filled completely before any
    // address is taken.
    infos.reserve(buffers.size());
    for (const BufferRange& r : buffers) infos.push_back({r.buffer->get(), r.offset, r.bytes});
    std::vector<VkWriteDescriptorSet> writes(infos.size());
    for (std::size_t i = 0; i < infos.size(); ++i) {
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = set;
        writes[i].dstBinding = std::uint32_t(i);
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[i].pBufferInfo = &infos[i];
    }
    vkUpdateDescriptorSets(device, std::uint32_t(writes.size()), writes.data(), 0, nullptr);

    // Each dispatch reads what the ones before it wrote (and copies in, on staged devices).
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    // Applied without looking at which buffers are shared, so dispatches run one after another
    // even where they are independent.
    vkCmdPipelineBarrier(batch.commands,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
    vkCmdBindPipeline(batch.commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.pipeline.get());
    vkCmdBindDescriptorSets(batch.commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.layout.get(), 0, 1, &set,
                            0, nullptr);
    // The values are copied into the command buffer here, so the caller may reuse `push` after the
    // call.
    if (pipeline.pushBytes)
        vkCmdPushConstants(batch.commands, pipeline.layout.get(), VK_SHADER_STAGE_COMPUTE_BIT, 0,
                           pipeline.pushBytes, push);
    // These are counts of workgroups; the shader's local size multiplies them into invocations.
    vkCmdDispatch(batch.commands, groupsX, groupsY, groupsZ);
}

}  // namespace qiro::vulkan
