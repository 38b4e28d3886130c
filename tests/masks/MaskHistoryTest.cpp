/*
 * Tests an undo history that stores the states of a picture and its masks as steps in a file. A
 * test changes the set first and pushes afterwards, because a step holds the state after the
 * change; Undo, Redo and Restore then write stored states back into that same set. Most tests
 * begin with a restart push, which gives step 0 a full state to return to. Captured copies of the
 * set are compared to show that a state came back exactly, and the fixture counts the history's
 * change notices.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "MaskTestSupport.h"
#include "app/AppTestEnv.h"
#include "masks/MaskHistory.h"
#include "platform/Text.h"

namespace {

// Ties one history to one set with three masks. The change callback is attached after Create, so
// |updates| counts only what happens from then on.
class MaskHistoryTest : public ::testing::Test {
 protected:
  static constexpr int kW = 300, kH = 200;
  void SetUp() override {
    MakeSet(set, photo.img, kW, kH, 3, 11);
    ASSERT_EQ(history.Create(&set), 1);
    history.m_onChanged = [this] { ++updates; };
  }
  std::string FilePath() const { return platform::ToUtf8(history.FileName()); }
  uint64_t FileLength() const { return std::filesystem::file_size(FilePath()); }
  // Paints a rectangle of the working picture with values that differ at every push.
  void Paint(const ImageRect& r) {
    ++strokes;
    // The loops are clamped to the picture, so rectangles reaching outside may be passed, and a
    // reversed or empty one paints nothing. The sum wraps at 16 bits, and the stroke number shifts
    // it by 4099 each time, so repainting the same place gives new values.
    for (int y = std::max(0, r.top); y < std::min(kH, r.bottom); ++y)
      for (int x = std::max(0, r.left); x < std::min(kW, r.right); ++x)
        for (int c = 0; c < 4; ++c) set.m_working.Pixel(x, y)[c] = (uint16_t)(x * 131 + y * 7 + c * 1000 + strokes * 4099);
  }
  // Lists the types as stored, which can differ from the types that were pushed.
  std::vector<int> Types() const {
    std::vector<int> t;
    for (int i = 0; i < history.StepCount(); ++i) t.push_back(history.Step(i).type);
    return t;
  }

  AppTestEnv env;
  PictureHold photo;
  MaskImageSet set;
  // Declared after the set it works on, so it is destroyed before the set and the photo.
  MaskHistory history;
  int updates = 0;
  int strokes = 0;
};

TEST_F(MaskHistoryTest, CreateMakesAnEmptyPrivateFile) {
  EXPECT_EQ(history.StepCount(), 0);
  EXPECT_EQ(history.Current(), -1);
  const std::string name = std::filesystem::path(FilePath()).filename().string();
  // rfind with position 0 can match only at the start, so this checks the prefix of the name
  // whatever follows it.
  EXPECT_EQ(name.rfind("mhis", 0), 0u) << name;
  EXPECT_EQ(FileLength(), 0u);
  // Without a set Create answers 0, and a later push on that history must fail as well rather than
  // use a set it does not have.
  MaskHistory none;
  EXPECT_EQ(none.Create(nullptr), 0);
  EXPECT_EQ(none.Push(kMaskStepFull, 0, nullptr), 0);
}

TEST_F(MaskHistoryTest, RestartRewritesTheFileFromItsStart) {
  ASSERT_EQ(history.Push(kMaskStepRestart, 0, nullptr), 1);
  ASSERT_EQ(history.StepCount(), 1);
  EXPECT_EQ(history.Current(), 0);
  // Restart is a request and not a stored type: it empties the history and records a full state as
  // step 0.
  EXPECT_EQ(history.Step(0).type, kMaskStepFull);
  EXPECT_EQ(history.Step(0).offset, 0u);
  // Offset 0 and a length equal to the step's size together mean that the file holds this step and
  // nothing else.
  EXPECT_EQ(FileLength(), history.Step(0).size);
  EXPECT_EQ(updates, 1);
  const ImageRect r{10, 10, 50, 50};
  for (int i = 0; i < 3; ++i) {
    Paint(r);
    ASSERT_EQ(history.Push(kMaskStepRect, 0, &r), 1);
  }
  EXPECT_GT(FileLength(), history.Step(0).size);
  // A matting run's restart drops every step and the file's old bytes.
  ASSERT_EQ(history.Push(kMaskStepRestart, 0, nullptr), 1);
  EXPECT_EQ(history.StepCount(), 1);
  EXPECT_EQ(history.Step(0).offset, 0u);
  EXPECT_EQ(FileLength(), history.Step(0).size);
  EXPECT_EQ(history.PartialCount(), 0);
}

TEST_F(MaskHistoryTest, EighthStrokeStoresTheWholePicture) {
  ASSERT_EQ(history.Push(kMaskStepRestart, 0, nullptr), 1);
  for (int i = 0; i < 8; ++i) {
    const ImageRect r{i * 10, 5, i * 10 + 30, 40};
    Paint(r);
    ASSERT_EQ(history.Push(kMaskStepRect, 0, &r), 1);
  }
  // Type 0 is a full state, 1 a rectangle and 2 a whole picture. Seven rectangles are stored as
  // pushed; the eighth is stored whole, which sets the partial count back to 0.
  EXPECT_EQ(Types(), (std::vector<int>{0, 1, 1, 1, 1, 1, 1, 1, 2}));
  EXPECT_EQ(history.PartialCount(), 0);
  EXPECT_EQ(history.WholeCount(), 1);
  // Step 0 is the restart, so step 3 is the push with i = 2, whose left edge is 2 x 10 = 20.
  EXPECT_EQ(history.Step(3).rect.left, 20);
  EXPECT_EQ(history.Step(8).rect.right, 0);  // a whole picture carries no rectangle
  // A rectangle push on an empty history stores the whole picture too.
  MaskHistory fresh;
  ASSERT_EQ(fresh.Create(&set), 1);
  const ImageRect r{0, 0, 5, 5};
  ASSERT_EQ(fresh.Push(kMaskStepRect, 0, &r), 1);
  // A rectangle can be restored only on top of an earlier picture, and here there is none.
  EXPECT_EQ(fresh.Step(0).type, kMaskStepPicture);
}

TEST_F(MaskHistoryTest, FourthWholePictureBecomesAFullState) {
  ASSERT_EQ(history.Push(kMaskStepRestart, 0, nullptr), 1);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(history.Push(kMaskStepPicture, 0, nullptr), 1);
  // Three whole pictures are stored as pushed and the fourth becomes a full state, after which the
  // count of whole pictures starts again from 0.
  EXPECT_EQ(Types(), (std::vector<int>{0, 2, 2, 2, 0}));
  EXPECT_EQ(history.WholeCount(), 0);

  // Whole pictures made from rectangle steps are never turned into full states.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(history.Push(kMaskStepPicture, 0, nullptr), 1);
  ASSERT_EQ(history.WholeCount(), 3);
  const ImageRect r{1, 1, 9, 9};
  // The eighth rectangle is stored as the fourth whole picture since the full state. It stays a
  // picture because it was pushed as a rectangle, so the count goes on to 4.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(history.Push(kMaskStepRect, 0, &r), 1);
  EXPECT_EQ(history.Step(history.StepCount() - 1).type, kMaskStepPicture);
  EXPECT_EQ(history.WholeCount(), 4);
  // Mask steps are not partial picture steps.
  const int partial = history.PartialCount();
  ASSERT_EQ(history.Push(kMaskStepMask, 1, nullptr), 1);
  EXPECT_EQ(history.PartialCount(), partial);
  EXPECT_EQ(history.Step(history.StepCount() - 1).type, kMaskStepMask);
}

TEST_F(MaskHistoryTest, UndoAtTheStartAndRedoAtTheEndDoNothing) {
  EXPECT_EQ(history.Undo(), 0);
  EXPECT_EQ(history.Redo(), 0);
  ASSERT_EQ(history.Push(kMaskStepRestart, 0, nullptr), 1);
  // The count after the restart is the base: a refused undo or redo must not send a change notice.
  const int calls = updates;
  EXPECT_EQ(history.Undo(), 0);
  EXPECT_EQ(history.Redo(), 0);
  EXPECT_EQ(history.Current(), 0);
  EXPECT_EQ(updates, calls);
  set.m_bRedraw = 0;
  const ImageRect r{0, 0, 20, 20};
  Paint(r);
  ASSERT_EQ(history.Push(kMaskStepRect, 0, &r), 1);
  ASSERT_EQ(history.Undo(), 1);
  EXPECT_EQ(set.m_bRedraw.load(), 1);
  // One notice comes from the push and one from the undo.
  EXPECT_EQ(updates, calls + 2);
  ASSERT_EQ(history.Redo(), 1);
  EXPECT_EQ(history.Redo(), 0);
  EXPECT_EQ(history.Current(), 1);
}

TEST_F(MaskHistoryTest, PushAfterUndosDropsTheRedoTailAndAppends) {
  ASSERT_EQ(history.Push(kMaskStepRestart, 0, nullptr), 1);
  for (int i = 0; i < 3; ++i) {
    const ImageRect r{i * 20, 0, i * 20 + 20, 20};
    Paint(r);
    ASSERT_EQ(history.Push(kMaskStepRect, 0, &r), 1);
  }
  ASSERT_EQ(history.Undo(), 1);
  ASSERT_EQ(history.Undo(), 1);
  // Measured after the undos and before the push, so that the new step's offset can be compared
  // with the end of the file at that moment.
  const uint64_t end = FileLength();
  const SetState atOne = Capture(set);
  const ImageRect r{100, 100, 140, 130};
  Paint(r);
  ASSERT_EQ(history.Push(kMaskStepRect, 0, &r), 1);
  // Four steps existed and two were undone, which leaves steps 0 and 1. The new one becomes step
  // 2, and the rectangles counted are step 1 and this one.
  EXPECT_EQ(history.StepCount(), 3);
  EXPECT_EQ(history.Current(), 2);
  EXPECT_EQ(history.Step(2).offset, end);
  // The undone steps no longer count towards the next whole picture.
  EXPECT_EQ(history.PartialCount(), 2);
  EXPECT_EQ(history.Redo(), 0);
  ASSERT_EQ(history.Undo(), 1);
  // Undoing the new step leads to step 1, the state it was pushed on, and not to one of the
  // dropped steps.
  EXPECT_TRUE(Capture(set) == atOne);
}

TEST_F(MaskHistoryTest, RectanglesAreNormalisedAndClipped) {
  ASSERT_EQ(history.Push(kMaskStepRestart, 0, nullptr), 1);
  struct Case {
    ImageRect in, stored;
  };
  // The second case is given with its corners swapped: 310, 210, 275, 185 is ordered to 275, 185,
  // 310, 210 and then clipped to 300 x 200. Rectangles left with no area are stored as four zeros,
  // the mark of a whole picture.
  const Case cases[] = {
      {{-10, -5, 20, 30}, {0, 0, 20, 30}},
      {{kW + 10, kH + 10, kW - 25, kH - 15}, {kW - 25, kH - 15, kW, kH}},
      {{kW + 1, 0, kW + 9, 9}, {0, 0, 0, 0}},  // nothing of it inside: the whole picture
      {{5, 5, 5, 90}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const SetState before = Capture(set);
    Paint(c.in);
    const SetState painted = Capture(set);
    ASSERT_EQ(history.Push(kMaskStepRect, 0, &c.in), 1);
    const ImageRect& s = history.Step(history.Current()).rect;
    EXPECT_TRUE(s.left == c.stored.left && s.top == c.stored.top && s.right == c.stored.right && s.bottom == c.stored.bottom)
        << s.left << "," << s.top << "," << s.right << "," << s.bottom;
    ASSERT_EQ(history.Undo(), 1);
    EXPECT_TRUE(Capture(set) == before);
    ASSERT_EQ(history.Redo(), 1);
    EXPECT_TRUE(Capture(set) == painted);
  }
}

TEST_F(MaskHistoryTest, UndoAndRedoAreExactAtSixteenBits) {
  ASSERT_EQ(history.Push(kMaskStepRestart, 0, nullptr), 1);
  // Entry i is the state after step i. This holds as long as one capture follows each push, which
  // the size check further down confirms.
  std::vector<SetState> states{Capture(set)};
  // Rectangle steps, a whole picture, masks whole, in part and all together.
  for (int i = 0; i < 10; ++i) {
    // The largest right and bottom edges possible are 294 and 182, so the rectangles stay inside
    // the 300 x 200 picture and are not clipped. Ten of them are enough to pass the eighth, which
    // is stored whole.
    const ImageRect r{(i * 37) % 250, (i * 23) % 150, (i * 37) % 250 + 45, (i * 23) % 150 + 33};
    Paint(r);
    ASSERT_EQ(history.Push(kMaskStepRect, 0, &r), 1);
    states.push_back(Capture(set));
  }
  FillMask(*set.Mask(0), kW, kH, 77);
  ASSERT_EQ(history.Push(kMaskStepMask, 0, nullptr), 1);
  states.push_back(Capture(set));
  const ImageRect mr{40, 30, 90, 70};
  for (int y = mr.top; y < mr.bottom; ++y)
    for (int x = mr.left; x < mr.right; ++x) *set.Mask(2)->Pixel(x, y) = 3;
  ASSERT_EQ(history.Push(kMaskStepMask, 2, &mr), 1);
  states.push_back(Capture(set));
  // Freeing a mask makes the empty state part of what must be undone and redone.
  set.Mask(1)->Free();
  FillMask(*set.Mask(2), kW, kH, 78);
  // The index 1000 records the masks together in one step, here both the freed mask 1 and the
  // refilled mask 2.
  ASSERT_EQ(history.Push(kMaskStepMask, 1000, nullptr), 1);
  states.push_back(Capture(set));
  ASSERT_EQ((int)states.size(), history.StepCount());

  // There are 14 steps, so the current one is 13 and the first undo must lead to state 12.
  for (int i = history.StepCount() - 2; i >= 0; --i) {
    ASSERT_EQ(history.Undo(), 1);
    ASSERT_TRUE(Capture(set) == states[(size_t)i]) << "undo to " << i;
  }
  for (int i = 1; i < history.StepCount(); ++i) {
    ASSERT_EQ(history.Redo(), 1);
    ASSERT_TRUE(Capture(set) == states[(size_t)i]) << "redo to " << i;
  }
  // Any step directly, and the current one rebuilt whole after an unrecorded change.
  for (int i : {3, 0, 12, 7}) {
    ASSERT_EQ(history.Restore(i), 1);
    ASSERT_TRUE(Capture(set) == states[(size_t)i]) << "restore " << i;
  }
  // This change is not pushed. Step 7 is already current, so the restore must rebuild it from the
  // file and not return early because the index is unchanged.
  Paint(ImageRect{0, 0, kW, kH});
  ASSERT_EQ(history.Restore(7), 1);
  EXPECT_TRUE(Capture(set) == states[7]);
}

TEST_F(MaskHistoryTest, MaskChangeUndoneAcrossAWholePictureComesBack) {
  ASSERT_EQ(history.Push(kMaskStepRestart, 0, nullptr), 1);
  const SetState start = Capture(set);
  FillMask(*set.Mask(1), kW, kH, 90);
  ASSERT_EQ(history.Push(kMaskStepMask, 1, nullptr), 1);
  const SetState masked = Capture(set);
  Paint(ImageRect{0, 0, kW, kH});
  ASSERT_EQ(history.Push(kMaskStepPicture, 0, nullptr), 1);
  const SetState painted = Capture(set);
  FillMask(*set.Mask(1), kW, kH, 91);
  ASSERT_EQ(history.Push(kMaskStepMask, 1, nullptr), 1);

  // Goes back past both mask changes and the whole picture, so mask 1 must regain the content it
  // had before the first push of a mask.
  ASSERT_EQ(history.Restore(0), 1);
  EXPECT_TRUE(Capture(set) == start);
  // Step 2 was pushed as a picture, yet the state it stands for includes the mask from step 1. The
  // restore must bring back the mask filled with 90, not the original one or the later 91.
  ASSERT_EQ(history.Restore(2), 1);
  EXPECT_TRUE(Capture(set) == painted);
  ASSERT_EQ(history.Undo(), 1);
  EXPECT_TRUE(Capture(set) == masked);
  ASSERT_EQ(history.Undo(), 1);
  EXPECT_TRUE(Capture(set) == start);
}

TEST_F(MaskHistoryTest, FullStateOfMoreMasksRestoresThePictureOnly) {
  ASSERT_EQ(history.Push(kMaskStepRestart, 0, nullptr), 1);
  const SetState start = Capture(set);
  Paint(ImageRect{0, 0, 60, 60});
  set.Mask(2)->Free();
  // The list holds plain pointers, so the mask object is deleted by hand before its entry is
  // removed. The set now has two masks while step 0 recorded three.
  delete set.m_masks.back();
  set.m_masks.pop_back();
  FillMask(*set.Mask(0), kW, kH, 55);
  const auto mask0 = MaskBytes(set.Mask(0));
  const auto mask1 = MaskBytes(set.Mask(1));
  // The restore still succeeds, but the recorded masks do not fit the set, so just the picture is
  // written. Mask 0 was refilled above so that a restored mask would show.
  ASSERT_EQ(history.Restore(0), 1);
  EXPECT_EQ(Bytes(set.m_working), start.working);
  ASSERT_EQ(set.MaskCount(), 2);
  EXPECT_EQ(MaskBytes(set.Mask(0)), mask0);
  EXPECT_EQ(MaskBytes(set.Mask(1)), mask1);
}

TEST_F(MaskHistoryTest, BrokenFileMakesRestoreFailWithNothingChanged) {
  ASSERT_EQ(history.Push(kMaskStepRestart, 0, nullptr), 1);
  Paint(ImageRect{0, 0, kW, kH});
  ASSERT_EQ(history.Push(kMaskStepPicture, 0, nullptr), 1);
  FillMask(*set.Mask(0), kW, kH, 66);
  ASSERT_EQ(history.Push(kMaskStepMask, 0, nullptr), 1);
  const SetState now = Capture(set);
  struct Case {
    const char* name;
    // The lambdas below capture nothing and so convert to this plain function pointer. Their order
    // matters, since a deleted file could no longer be truncated.
    void (*damage)(const std::string& path, uint64_t keep);
  };
  const Case cases[] = {
      {"truncated", [](const std::string& p, uint64_t keep) { std::filesystem::resize_file(p, keep); }},
      {"deleted", [](const std::string& p, uint64_t) { std::filesystem::remove(p); }},
  };
  for (const Case& c : cases) {
    // Keeping half of step 0 cuts into the full state that the restores start from, so the undo to
    // step 1 fails as well as the restore of step 0.
    c.damage(FilePath(), history.Step(0).size / 2);
    const int calls = updates;
    set.m_bRedraw = 0;
    EXPECT_EQ(history.Undo(), 0) << c.name;
    EXPECT_EQ(history.Restore(0), 0) << c.name;
    EXPECT_EQ(history.Current(), 2) << c.name;
    EXPECT_EQ(updates, calls) << c.name;
    EXPECT_EQ(set.m_bRedraw.load(), 0) << c.name;
    // A failed restore must not leave a half-written picture: the step index, the notices, the
    // redraw flag and the contents are all as before the call.
    EXPECT_TRUE(Capture(set) == now) << c.name;
  }
  // Without its file a push fails and leaves the history as it was.
  EXPECT_EQ(history.Push(kMaskStepPicture, 0, nullptr), 0);
  EXPECT_EQ(history.StepCount(), 3);
}

TEST_F(MaskHistoryTest, PushesWithoutAnythingToRecordFail) {
  // 7 is not a step type and -1 is not a mask index; both are refused and no step is added.
  EXPECT_EQ(history.Push(7, 0, nullptr), 0);
  EXPECT_EQ(history.Push(kMaskStepMask, -1, nullptr), 0);
  // With the working picture freed, a full step has nothing to store.
  set.m_working.Free();
  EXPECT_EQ(history.Push(kMaskStepFull, 0, nullptr), 0);
  EXPECT_EQ(history.StepCount(), 0);
  // A mask step needs no picture, but a restore needs a whole picture to start from.
  ASSERT_EQ(history.Push(kMaskStepMask, 0, nullptr), 1);
  // The one step is a mask, with no full state or picture before it to rebuild from.
  EXPECT_EQ(history.Restore(0), 0);
}

}  // namespace
