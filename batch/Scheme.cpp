/*
 * Keeps a scheme, an ordered list of picture steps, as length-prefixed records, and replays it on
 * a 16-bit picture. Reading turns each record into a step owned by its SchemeFile, and writing
 * produces the same layout again. A run copies the source into the destination, feeds that picture
 * through the steps one after another, and at last mixes the result with the untouched source by
 * strength. Resize and sharpen records are checked or adapted before they reach the common replay
 * function. A step may itself name a scheme file, which is loaded and run by a nested runner;
 * constructing a runner registers the handler for that.
 */
#include "batch/Scheme.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "algorithms/geometry/ImageSize.h"
#include "core/ImageParallel.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace {

uint32_t ReadU32(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24); }
// Low byte first, whatever the host order: 46 becomes 2E 00 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}

// The length test must come first, because the subtraction would wrap for a text shorter than the
// tail.
bool EndsWithNoCase(const std::u16string& text, std::u16string_view tail) {
  return text.size() >= tail.size() && platform::EqualsNoCase(std::u16string_view(text).substr(text.size() - tail.size()), tail);
}

// The file name without folder and extension.
std::u16string FileTitle(std::u16string_view path) {
  std::u16string name = platform::NameOf(path);
  const size_t dot = name.find_last_of(u'.');
  // Only the last extension goes, so "a.b.qwscm" gives "a.b"; a name whose only dot is its first
  // character stays whole.
  if (dot != std::u16string::npos && dot > 0) name.resize(dot);
  return name;
}

// A nested scheme: the named file's steps run as one step, one level deeper, in the outer
// runner's data folder.
int RunNestedScheme(const ReplayStepCall& call) {
  if (!EndsWithNoCase(call.path, u".qwscm")) return 0;
  std::unique_ptr<SchemeFile> scheme(new (std::nothrow) SchemeFile);
  if (!scheme || !LoadSchemeFile(scheme.get(), call.path.c_str())) return 0;
  CAutomationScheme nested;
  nested.m_nStrength = 100;
  nested.m_bSkipResize = 0;
  // The depth comes back here through RunStep's target, so each level of nesting counts one higher
  // than the one that called it.
  nested.m_nSchemeDepth = call.target.schemeDepth + 1;
  if (call.target.programFolder) CopyStringCut(nested.m_szDataFolder, kSchemeDataFolderUnits, call.target.programFolder);
  nested.m_pSource = call.target.source;
  nested.m_pDest = call.target.dest;
  // The nested runner only borrows the scheme, which therefore has to live until Run returns.
  nested.m_pParams = scheme.get();
  if (call.target.parent) {
    call.target.parent->AdoptStep(nested, call.target.progressStart, call.target.progressEnd);
  } else {
    nested.m_nProgressStart = call.target.progressStart;
    nested.m_nProgressEnd = call.target.progressEnd;
  }
  return nested.Run();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Steps and schemes

int SchemeStep::SetParams(const uint8_t* bytes, uint32_t n) {
  // Parameters shorter than kSchemeInlineBytes lie in the step itself, with zeros after them; from
  // that length on they go to the heap. The old contents are dropped first, so |bytes| must not
  // point into this step, and a failed allocation leaves it empty with size 0.
  heap.reset();
  std::memset(params, 0, sizeof params);
  size = 0;
  if (n >= kSchemeInlineBytes) {
    heap.reset(new (std::nothrow) uint8_t[n]);
    if (!heap) return 0;
    std::memcpy(heap.get(), bytes, n);
  } else if (n > 0) {
    std::memcpy(params, bytes, n);
  }
  size = n;
  return 1;
}

// The list owns its steps through plain pointers, so pointers to them die here.
void SchemeFile::ClearSteps() {
  for (SchemeStep* s : m_steps) delete s;
  m_steps.clear();
}

void SchemeFile::FreeSteps() {
  ClearSteps();
  m_steps.shrink_to_fit();
}

// The step stays in the smart pointer until the list has accepted it; on failure it is freed, the
// list is unchanged and the result is null.
SchemeStep* SchemeFile::AddStep(uint16_t id, const uint8_t* bytes, uint32_t n) {
  std::unique_ptr<SchemeStep> step(new (std::nothrow) SchemeStep);
  if (!step || !step->SetParams(bytes, n)) return nullptr;
  step->id = id;
  if (!platform::TryRun([&] { m_steps.push_back(step.get()); })) return nullptr;
  return step.release();
}

int SchemeFile::CopyFrom(const SchemeFile& other) {
  // Without this test a self-copy would delete the very steps it is about to read.
  if (&other == this) return 1;
  ClearSteps();
  // A failure here leaves the steps copied so far, together with the old path, name and folder
  // flag.
  for (const SchemeStep* s : other.m_steps)
    if (!AddStep(s->id, s->Data(), s->size)) return 0;
  std::memcpy(m_szPath, other.m_szPath, sizeof m_szPath);
  std::memcpy(m_szName, other.m_szName, sizeof m_szName);
  m_bIsFolder = other.m_bIsFolder;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Files

namespace {

// Reads records from |next| (a byte source) by the reader rule.
template <class Source>
size_t ReadSchemeRecords(Source&& next, SchemeFile* scheme) {
  // A record is a u32 length, then that many bytes: u16 id, u32 n and n parameter bytes. With n =
  // 40 the length is 46 and the record takes 50 bytes in all. Steps are appended to those already
  // in the scheme, and the first short or malformed record ends the list while the earlier ones
  // stay.
  std::vector<uint8_t> buffer;
  if (!platform::TryRun([&] { buffer.resize(kSchemeMaxRecord); })) return 0;
  size_t count = 0;
  while (count < kSchemeMaxSteps) {
    uint8_t head[4];
    if (next(head, 4) < 4) break;
    const uint32_t length = ReadU32(head);
    // The upper bound keeps the read inside the buffer; the lower one guarantees the id and n, and
    // keeps length - 6 below from wrapping.
    if (length > kSchemeMaxRecord || length < 6) break;
    if (next(buffer.data(), length) < length) break;
    const uint16_t id = (uint16_t)(buffer[0] | (buffer[1] << 8));
    const uint32_t n = ReadU32(buffer.data() + 2);
    // Compared this way round because n + 6 could overflow for a huge n. A smaller n is accepted
    // and the bytes left over are ignored.
    if (n > length - 6) break;
    if (!scheme->AddStep(id, buffer.data() + 6, n)) break;
    ++count;
  }
  return count;
}

}  // namespace

size_t ParseSchemeBytes(const uint8_t* bytes, size_t n, SchemeFile* scheme) {
  size_t at = 0;
  return ReadSchemeRecords(
      [&](uint8_t* out, size_t want) {
        // At the end of the input this hands out fewer bytes than wanted, which the record reader
        // takes as the end of the list.
        const size_t got = std::min(want, n - at);
        if (got) std::memcpy(out, bytes + at, got);
        at += got;
        return got;
      },
      scheme);
}

// True means that the file was opened, even if it held no complete record. |path| must not point
// into the scheme's own m_szPath, which is zeroed before |path| is copied.
bool LoadSchemeFile(SchemeFile* scheme, const char16_t* path) {
  if (!scheme || !path) return false;
  platform::File file;
  if (!file.Open(path, platform::File::ModeRead)) return false;
  try {
    ReadSchemeRecords([&](uint8_t* out, size_t want) { return file.Read(out, want); }, scheme);
  } catch (const platform::FileError&) {
    // A read error ends the list like a short record.
  }
  const std::u16string title = FileTitle(path);
  std::memset(scheme->m_szName, 0, sizeof scheme->m_szName);
  std::memset(scheme->m_szPath, 0, sizeof scheme->m_szPath);
  CopyStringCut(scheme->m_szName, kSchemeTitleUnits, title.c_str());
  CopyStringCut(scheme->m_szPath, kSchemePathUnits, path);
  scheme->m_bIsFolder = 0;
  return true;
}

std::vector<uint8_t> SchemeToBytes(const SchemeFile& scheme) {
  std::vector<uint8_t> out;
  for (const SchemeStep* s : scheme.m_steps) {
    // The length counts the id and the inner size as well: 3 parameter bytes give 9, and 13 bytes
    // in the file.
    PutU32(out, s->size + 6);
    out.push_back((uint8_t)s->id);
    out.push_back((uint8_t)(s->id >> 8));
    PutU32(out, s->size);
    const uint8_t* d = s->Data();
    if (s->size) out.insert(out.end(), d, d + s->size);
  }
  return out;
}

int WriteSchemeFile(const SchemeFile& scheme, const char16_t* path) {
  std::vector<uint8_t> bytes;
  // The whole file is built in memory first, so running out of memory leaves the existing file
  // untouched.
  if (!platform::TryRun([&] { bytes = SchemeToBytes(scheme); })) return 0;
  return platform::ReplaceFileAtomic(path, bytes.data(), bytes.size());
}

int32_t GetSchemeStepWeight(uint16_t id) { return GetAlgorithmStepWeight(id); }

// ---------------------------------------------------------------------------------------
// The runner

void RegisterSchemeReplayStep() {
  static std::once_flag once;
  // Every runner's constructor comes through here; the flag keeps it to one registration, also
  // when threads construct runners at once.
  std::call_once(once, [] { (void)RegisterReplayStepFunction(ALG_SCHEME, RunNestedScheme); });
}

CAutomationScheme::CAutomationScheme() { RegisterSchemeReplayStep(); }

int CAutomationScheme::RunStep(const SchemeStep& step, ImageBGRA16* input, ImageBGRA16* output, int32_t start,
                               int32_t end) {
  ReplayTarget target;
  target.source = input;
  target.dest = output;
  target.parent = this;
  target.progressStart = start;
  target.progressEnd = end;
  target.schemeDepth = m_nSchemeDepth;
  // Points into this runner, as does the parent above, so the target is good only while the runner
  // lives.
  target.programFolder = m_szDataFolder;
  const uint8_t* data = step.Data();
  switch (step.id) {
    case ALG_IMAGE_SIZE: return RunResizeStep(this, target, data, step.size);
    case ALG_CURVE: return RunCurveStep(this, target, data, step.size);
    case ALG_HSB_CURVE: return RunHsbCurveStep(this, target, data, step.size);
    case ALG_SHARPEN: return RunSharpenStep(this, target, data, step.size);
    default: return ReplayAlgorithmStep(step.id, data, step.size, target);
  }
}

int CAutomationScheme::Run() {
  m_pScheme = static_cast<const SchemeFile*>(m_pParams);
  // One image for both is refused, since the steps overwrite the destination while the final mix
  // still needs the original pixels.
  if (!m_pSource || !m_pDest || m_pSource == m_pDest) return 0;
  // Done before the scheme is looked at, so a missing scheme or a folder entry succeeds with a
  // plain copy.
  if (!m_pDest->CopyFrom(m_pSource)) return 0;
  if (!m_pScheme || m_pScheme->m_bIsFolder) return 1;

  // Starting at 1 keeps the divisor above zero and the steps short of 100 percent: weights 3 and 6
  // make the total 10, so the first step covers 0 to 30 and the second 30 to 90.
  int32_t total = 1;
  for (const SchemeStep* s : m_pScheme->m_steps) total += GetSchemeStepWeight(s->id);
  int32_t done = 0, reported = 0;
  for (const SchemeStep* s : m_pScheme->m_steps) {
    const int32_t weight = GetSchemeStepWeight(s->id);
    m_nStepEnd = (int32_t)(((int64_t)done + weight) * 100 / total);
    ImageBGRA16 output;
    const int ok = RunStep(*s, m_pDest, &output, reported, m_nStepEnd);
    done += weight;
    reported = (int32_t)((int64_t)done * 100 / total);
    SetProgress(reported);
    // The destination keeps the result of the steps before the failed one.
    if (!ok) {
      output.Free();
      return 0;
    }
    // The step's picture becomes the result: copied into the destination's memory when the
    // size allows (the destination may be a layer others read), else the destination takes it.
    if (!output.IsEmpty()) {
      // Equal byte size does not mean equal shape: 300x200 turned to 200x300 fits the same memory,
      // hence the new width and height. An empty output skips all this, and the next step gets the
      // same picture again.
      if (!m_pDest->IsEmpty() && m_pDest->byteSize == output.byteSize) {
        m_pDest->width = output.width;
        m_pDest->height = output.height;
        m_pDest->pixelCount = output.pixelCount;
        std::memcpy(m_pDest->data, output.data, output.byteSize);
      } else {
        // The old pixels move into |output| and are released by the Free below.
        std::swap(static_cast<ImageBuffer&>(*m_pDest), static_cast<ImageBuffer&>(output));
      }
    }
    output.Free();
    // A stop counts as success: the finished steps remain at full effect, without the strength
    // mix.
    if (StopRequested()) return 1;
  }

  const int32_t s = std::clamp<int32_t>(m_nStrength, 0, 100);
  // After a change of size the pixels no longer correspond, so strength is then ignored.
  if (s < 100 && m_pDest->width == m_pSource->width && m_pDest->height == m_pSource->height) {
    const ImageBGRA16& src = *m_pSource;
    ImageBGRA16& dst = *m_pDest;
    ForEachRowBand(dst.height, dst.width, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        const uint16_t* a = src.Row(y);
        uint16_t* b = dst.Row(y);
        // Three of the four channels are mixed and the fourth stays as the steps left it. At
        // strength 25, source 1000 and result 2000 give (75000 + 50000) / 100 = 1250; the largest
        // sum, 65535 * 100, fits 32 bits.
        for (int32_t x = 0; x < dst.width * 4; x += 4)
          for (int c = 0; c < 3; ++c) b[x + c] = (uint16_t)(((uint32_t)a[x + c] * (100 - s) + (uint32_t)b[x + c] * s) / 100);
      }
    });
  }
  return 1;
}

// ---------------------------------------------------------------------------------------
// Step routines

int ResizeStepSize(int32_t type, int32_t storedW, int32_t storedH, int32_t w, int32_t h, int32_t* outW,
                   int32_t* outH) {
  // |w| and |h| are the current picture's size, from which the modes take the proportions. On 0
  // the outputs are not written. Results are held to at least 1: width 100 for a 5000x20 picture
  // computes height 0 and yields 1.
  if (type == 0 || w <= 0 || h <= 0) return 0;
  int64_t W = storedW, H = storedH;
  switch (type) {
    // Keeps the stored width: 800 for a 4000x3000 picture gives 800x600. Mode 2 does the same from
    // the stored height.
    case 1: H = W * h / w; break;
    case 2: W = H * w / h; break;
    case 3: {
      // The larger stored number becomes the long side, whichever way the picture lies: 1000x600
      // stored and a 3000x2000 picture give 1000x666.
      const int64_t d = std::max(W, H);
      if (w > h) W = d, H = d * h / w;
      else H = d, W = d * w / h;
      break;
    }
    case 4: {
      // Keeps the stored area in the picture's proportions: 1000x1000 for a 4000x1000 picture
      // gives scale 0.5 and 2000x500.
      const double scale = std::sqrt((double)(W * H) / ((double)w * (double)h));
      W = (int64_t)(w * scale);
      H = (int64_t)(h * scale);
      break;
    }
    // Other modes take the stored width and height as they are, without regard to proportions.
    default: break;
  }
  *outW = (int32_t)std::clamp<int64_t>(W, 1, INT32_MAX);
  *outH = (int32_t)std::clamp<int64_t>(H, 1, INT32_MAX);
  return 1;
}

int RunResizeStep(CAutomationScheme* runner, const ReplayTarget& target, const uint8_t* data, uint32_t size) {
  if (!target.source || !target.dest) return 0;
  if (runner && runner->m_bSkipResize) return target.dest->CopyFrom(target.source) ? 1 : 0;
  // Bytes not stored read as 0 (a record without its type byte fails).
  uint8_t raw[sizeof(ImageSizeParams)] = {};
  if (data && size) std::memcpy(raw, data, std::min<uint32_t>(size, sizeof raw));
  ImageSizeParams p;
  std::memcpy(static_cast<void*>(&p), raw, sizeof p);
  // A pointer value that comes from stored bytes means nothing in this process.
  p.document = nullptr;
  int32_t w = 0, h = 0;
  if (!ResizeStepSize(p.resizeMode, p.width, p.height, target.source->width, target.source->height, &w, &h)) return 0;
  // The stored numbers are replaced by the size worked out for this picture, so one scheme fits
  // pictures of different shapes.
  p.width = w;
  p.height = h;
  p.size = sizeof p;
  return ReplayAlgorithmStep(ALG_IMAGE_SIZE, reinterpret_cast<const uint8_t*>(&p), sizeof p, target);
}

// The catalogue expands the stored curves and checks their length for the mode.
int RunCurveStep(CAutomationScheme*, const ReplayTarget& target, const uint8_t* data, uint32_t size) {
  return ReplayAlgorithmStep(ALG_CURVE, data, size, target);
}

int RunHsbCurveStep(CAutomationScheme*, const ReplayTarget& target, const uint8_t* data, uint32_t size) {
  return ReplayAlgorithmStep(ALG_HSB_CURVE, data, size, target);
}

// A stored record larger than the sharpen record is refused; a shorter one is read as 40 bytes.
int RunSharpenStep(CAutomationScheme*, const ReplayTarget& target, const uint8_t* data, uint32_t size) {
  // The first two bytes are the record's own size field, low byte first; testing |size| before
  // them keeps the read within the data.
  if (size < 2 || (uint16_t)(data[0] | (data[1] << 8)) > SHARPEN_PARAMS_SIZE) return 0;
  return ReplayAlgorithmStep(ALG_SHARPEN, data, size, target);
}
