/*
 * Exercises small trees of sprites against a recording window: invalidation, redrawing, hiding,
 * hit testing, mouse routing, focus order, destruction, coordinates and active state. Trees are
 * built parent first, driven by direct calls, and judged by the sprites' public fields and the
 * lists kept in TestHost. A root is created with the host, while a child passes null and its calls
 * still arrive at that host. The host is declared ahead of the sprites, so it is destroyed after
 * them and can still take their last calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "SpriteTestSupport.h"
#include "ui/sprite/LiveObjectRegistry.h"

namespace {

// Counts its Draw calls and remembers what the canvas and flags looked like when it was asked.
class Painter : public CMessageSprite {
 public:
  // The order matters: pixel (0, 0) is tested for alpha 0 before it is made opaque. A later call
  // therefore finds it blank only if the canvas was cleared or created again in between.
  int Draw(uint32_t) override {
    draws++;
    sawFullRedraw = m_fullRedraw;
    sawTile0 = m_tileMap.data[0];
    sawBlank = m_canvas.Pixel(0, 0)[3] == 0;
    m_canvas.Pixel(0, 0)[3] = 255;
    if (again) m_redrawAgain = 1;
    return result;
  }
  // The -1 values mean that Draw has not run yet, which keeps "never asked" apart from a recorded
  // 0.
  int draws = 0, sawFullRedraw = -1, sawTile0 = -1, result = 1;
  bool sawBlank = false, again = false;
};

// Copies the map, one entry per tile and row after row, into ints, so that a whole map can be
// compared at once and a failure prints numbers.
std::vector<int> Tiles(const CSprite& s) {
  return std::vector<int>(s.m_tileMap.data, s.m_tileMap.data + s.m_tileMap.byteSize);
}

}  // namespace

TEST(SpriteTree, ZeroBoundsGiveNoCanvasAndIgnoredInvalidations) {
  TestHost host;
  Painter s;
  ASSERT_EQ(1, s.Create(nullptr, &host, 1, RECT{5, 5, 5, 5}, 0));
  EXPECT_TRUE(s.IsAlive());
  EXPECT_TRUE(s.m_canvas.IsEmpty());
  EXPECT_TRUE(s.m_tileMap.IsEmpty());
  // An empty rectangle stands for the whole sprite, as the first case of the next test shows. With
  // no area, neither this form nor an explicit rectangle may reach the window.
  s.InvalidateRect(RECT{}, 1);
  s.InvalidateRect(RECT{0, 0, 10, 10}, 1);
  EXPECT_TRUE(host.invalidated.empty());
  EXPECT_EQ(0, s.Update(1));
  EXPECT_EQ(0, s.draws);

  // A sprite that shrinks to nothing keeps no pixels of its old size.
  Painter t;
  ASSERT_EQ(1, t.Create(nullptr, &host, 2, RECT{0, 0, 10, 10}, 0));
  ASSERT_FALSE(t.m_canvas.IsEmpty());
  // One zero side is enough to leave no area, even though the height is still 10. The canvas is
  // checked after an Update, which must also skip Draw.
  t.SetBounds(0, 0, 0, 10);
  t.Update(1);
  EXPECT_TRUE(t.m_canvas.IsEmpty());
  EXPECT_EQ(0, t.draws);
}

TEST(SpriteTree, InvalidateRectMarksTilesAndTellsTheWindow) {
  struct Case {
    RECT r;
    int value;
    std::vector<int> tiles;  // 4 x 3 map after the call, starting from all 0
    bool told;
    RECT window;
  };
  // Tiles are 64 pixels wide and high, so 200 x 130 needs 4 x 3 of them, and a tile's index is row
  // * 4 + column. {70, 10, 130, 60} covers columns 70 / 64 = 1 to 129 / 64 = 2 of row 0. The
  // window rectangle is the same one moved by (100, 50) and is not cut to the sprite: the third
  // case ends at 250 although the sprite ends at 180.
  const Case cases[] = {
      {{}, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, true, {100, 50, 300, 180}},
      {{70, 10, 130, 60}, 1, {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, {170, 60, 230, 110}},
      {{0, 128, 10, 200}, 1, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, true, {100, 178, 110, 250}},
      // Touches no tile, but the end is not negative: the window still hears of it.
      {{-100, -100, -50, -50}, 1, std::vector<int>(12, 0), true, {0, -50, 50, 0}},
      {{-300, 0, -200, 10}, 1, std::vector<int>(12, 0), false, {}},
      {{256, 0, 300, 10}, 1, std::vector<int>(12, 0), false, {}},
  };
  TestHost host;
  CSprite s;
  ASSERT_EQ(1, s.Create(nullptr, &host, 1, RECT{100, 50, 300, 180}, 0));
  ASSERT_EQ(4, s.m_tileMap.width);
  ASSERT_EQ(3, s.m_tileMap.height);
  for (const Case& c : cases) {
    std::fill(s.m_tileMap.data, s.m_tileMap.data + 12, 0);
    host.invalidated.clear();
    s.InvalidateRect(c.r, c.value);
    EXPECT_EQ(c.tiles, Tiles(s)) << c.r.left << "," << c.r.top;
    // Has to stop the test on a mismatch, because the next check reads element 0.
    ASSERT_EQ(c.told ? 1u : 0u, host.invalidated.size()) << c.r.left << "," << c.r.top;
    if (c.told) {
      EXPECT_EQ(c.window, host.invalidated[0]);
    }
  }

  // Clearing leaves the other tiles; a child marks its parent at the child's place.
  std::fill(s.m_tileMap.data, s.m_tileMap.data + 12, 1);
  // Right and bottom are exclusive: 128 is where column 2 starts and 64 where row 1 starts, so
  // only tile 1 is cleared.
  s.InvalidateRect(RECT{64, 0, 128, 64}, 0);
  EXPECT_EQ(0, s.m_tileMap.data[1]);
  EXPECT_EQ(11, std::count(s.m_tileMap.data, s.m_tileMap.data + 12, 1));
  CSprite child;
  Make(child, &s, nullptr, RECT{130, 70, 150, 90});
  // Reset after the child is attached, so that only the child's own call below is measured. Its
  // (0, 0) lies at (130, 70) in the parent, which is column 2 of row 1, index 6, and at (230, 120)
  // in the window.
  std::fill(s.m_tileMap.data, s.m_tileMap.data + 12, 0);
  host.invalidated.clear();
  child.InvalidateRect(RECT{0, 0, 5, 5}, 1);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}), Tiles(s));
  ASSERT_EQ(1u, host.invalidated.size());
  EXPECT_EQ((RECT{230, 120, 235, 125}), host.invalidated[0]);
}

TEST(SpriteTree, UpdateDrawsChildrenAndKeepsRedrawingOnRequest) {
  TestHost host;
  Painter root, child;
  Make(root, nullptr, &host, RECT{0, 0, 128, 64});
  Make(child, &root, nullptr, RECT{0, 0, 10, 10});
  // The root's own Draw now answers 0, so it cannot be the source of the 1 that Update returns
  // next.
  root.result = 0;

  EXPECT_EQ(1, root.Update(5));  // the child changed
  EXPECT_EQ(1, child.draws);
  EXPECT_EQ(1, root.sawFullRedraw);
  EXPECT_EQ(1, root.sawTile0);
  EXPECT_EQ(0, root.m_fullRedraw);

  // With both answers 0 the result of Update is 0 as well. The recorded values turning from 1 to 0
  // prove that Draw ran again, and that the earlier pass had cleared the flag and the tiles.
  child.result = 0;
  EXPECT_EQ(0, root.Update(6));
  EXPECT_EQ(0, root.sawFullRedraw);
  EXPECT_EQ(0, root.sawTile0);

  // A request made during Draw outlives that Update as m_fullRedraw = 1. The following Update uses
  // it up, and the flag stays 0 unless Draw asks again.
  root.again = true;
  root.Update(7);
  EXPECT_EQ(1, root.m_fullRedraw);
  root.again = false;
  root.Update(8);
  EXPECT_EQ(0, root.m_fullRedraw);
  root.Update(0);  // tick 0 forces a full redraw
  EXPECT_EQ(1, root.sawFullRedraw);
}

TEST(SpriteTree, HiddenChildIsNotUpdatedHitOrKeptAndComesBackBlank) {
  TestHost host;
  Painter root, child;
  Make(root, nullptr, &host, RECT{0, 0, 128, 128});
  Make(child, &root, nullptr, RECT{0, 0, 64, 64});
  root.Update(1);
  ASSERT_EQ(1, child.draws);
  // The opaque pixel left by the first Draw is the mark that tells the old canvas from a new one
  // further down.
  ASSERT_EQ(255, child.m_canvas.Pixel(0, 0)[3]);

  host.invalidated.clear();
  child.ShowSprite(0);
  // Hiding frees the pixels at once, before the next Update, and invalidates the place the child
  // covered.
  EXPECT_TRUE(child.m_canvas.IsEmpty());
  ASSERT_FALSE(host.invalidated.empty());
  EXPECT_EQ((RECT{0, 0, 64, 64}), host.invalidated.back());
  root.Update(2);
  EXPECT_EQ(1, child.draws);
  EXPECT_EQ(nullptr, root.ChildFromPoint(POINT{5, 5}));

  child.ShowSprite(1);
  root.Update(3);
  EXPECT_EQ(2, child.draws);
  // Draw overwrites this value on each run, so it belongs to the second one. Blank means that the
  // pixel made opaque earlier did not come back.
  EXPECT_TRUE(child.sawBlank);
  EXPECT_EQ(1, child.sawFullRedraw);

  // A hidden parent frees the canvases below it; a visible one keeps them.
  child.FreeHiddenCanvases();
  EXPECT_FALSE(child.m_canvas.IsEmpty());
  // Set directly instead of through ShowSprite, so that the canvas is still there for the next
  // call to free.
  root.m_visible = 0;
  child.FreeHiddenCanvases();
  EXPECT_TRUE(child.m_canvas.IsEmpty());
}

TEST(SpriteTree, HitTestingOfOverlappingChildrenAndSharedEdges) {
  TestHost host;
  CMessageSprite parent, c1, c2, c4, c5, c6, c7;
  CSprite c3;  // not a message sprite: never hit
  Make(parent, nullptr, &host, RECT{0, 0, 100, 100});
  Make(c1, &parent, nullptr, RECT{10, 10, 50, 50});
  Make(c2, &parent, nullptr, RECT{30, 30, 70, 70});
  Make(c6, &parent, nullptr, RECT{0, 75, 30, 95});
  Make(c7, &parent, nullptr, RECT{30, 75, 60, 95});
  // Covers the whole parent and comes later in the list than c1, c2, c6 and c7, so it would hide
  // all four if plain sprites took part in hit testing.
  Make(c3, &parent, nullptr, RECT{0, 0, 100, 100});
  Make(c4, &parent, nullptr, RECT{0, 0, 20, 20});
  Make(c5, &parent, nullptr, RECT{80, 80, 100, 100});
  c4.ShowSprite(0);
  c5.m_removed = 1;
  // The later child wins where two overlap: (40, 40) is in c1 and c2 and gives c2. Left and top
  // edges belong to a sprite, right and bottom edges do not, so x = 30 is c7 and no longer c6.
  // Hidden sprites let the hit through: (10, 10) also lies in c4, yet c1 is found.
  const struct {
    POINT p;
    CMessageSprite* hit;
  } cases[] = {
      {{40, 40}, &c2}, {{20, 20}, &c1}, {{49, 49}, &c2}, {{29, 29}, &c1}, {{10, 10}, &c1},
      {{69, 69}, &c2}, {{70, 70}, nullptr}, {{50, 20}, nullptr}, {{9, 10}, nullptr},
      {{5, 5}, nullptr},    // hidden
      {{90, 90}, nullptr},  // removed
      {{29, 80}, &c6}, {{30, 80}, &c7}, {{60, 80}, nullptr}, {{30, 95}, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.hit, parent.ChildFromPoint(c.p)) << c.p.x << "," << c.p.y;
  }
  parent.ShowSprite(0);
  EXPECT_EQ(nullptr, parent.ChildFromPoint(POINT{40, 40}));
}

namespace {
// Keeps only the latest event and does not call the base, so a test must clear slot before each
// event that might not arrive.
struct MouseProbe : CMessageSprite {
  void OnMouseWheel(POINT p, int16_t d) override { Log("wheel", p, (uint32_t)d); }
  void OnMouseMove(POINT p, uint32_t f) override { Log("move", p, f); }
  void OnLButtonDown(POINT p, uint32_t f) override { Log("ldown", p, f); }
  void OnLButtonUp(POINT p, uint32_t f) override { Log("lup", p, f); }
  void OnRButtonDown(POINT p, uint32_t f) override { Log("rdown", p, f); }
  void OnRButtonUp(POINT p, uint32_t f) override { Log("rup", p, f); }
  void OnLButtonDblClk(POINT p, uint32_t f) override { Log("dbl", p, f); }
  int OnSetCursor(POINT p) override { Log("cursor", p, 0); return 1; }
  int CanDropFiles(POINT p) override { Log("candrop", p, 0); return 1; }
  void OnDropFiles(POINT p, const std::vector<std::u16string>&) override { Log("drop", p, 0); }
  void Log(const char* what, POINT p, uint32_t f) {
    slot = what;
    at = p;
    flags = f;
  }
  std::string slot;
  POINT at{-1, -1};
  uint32_t flags = 0;
};
}  // namespace

TEST(SpriteTree, MouseEventsForwardToTheChildUnlessButtonsComeThroughCapture) {
  TestHost host;
  CMessageSprite parent;
  MouseProbe probe;
  Make(parent, nullptr, &host, RECT{0, 0, 100, 100});
  Make(probe, &parent, nullptr, RECT{10, 10, 30, 30});
  using Send = std::function<void(POINT, uint32_t)>;
  // Each row sends one kind of event through the parent. With the captured flag set only the move
  // still reaches the child; a button event stops at the parent.
  const struct {
    const char* slot;
    Send send;
    bool throughCapture;
  } slots[] = {
      {"move", [&](POINT p, uint32_t f) { parent.OnMouseMove(p, f); }, true},
      {"ldown", [&](POINT p, uint32_t f) { parent.OnLButtonDown(p, f); }, false},
      {"lup", [&](POINT p, uint32_t f) { parent.OnLButtonUp(p, f); }, false},
      {"rdown", [&](POINT p, uint32_t f) { parent.OnRButtonDown(p, f); }, false},
      {"rup", [&](POINT p, uint32_t f) { parent.OnRButtonUp(p, f); }, false},
      {"dbl", [&](POINT p, uint32_t f) { parent.OnLButtonDblClk(p, f); }, false},
  };
  for (const auto& s : slots) {
    probe.slot.clear();
    // The child gets the point relative to its own corner, (15, 12) - (10, 10) = (5, 2), and the
    // flags unchanged.
    s.send(POINT{15, 12}, 0x9);
    EXPECT_EQ(s.slot, probe.slot);
    EXPECT_EQ((POINT{5, 2}), probe.at);
    EXPECT_EQ(0x9u, probe.flags);
    probe.slot.clear();
    s.send(POINT{15, 12}, 0x1 | MOUSE_FLAG_CAPTURED);
    EXPECT_EQ(s.throughCapture ? std::string(s.slot) : std::string(), probe.slot) << s.slot;
    probe.slot.clear();
    s.send(POINT{50, 50}, 0);  // nobody there
    EXPECT_EQ("", probe.slot);
  }
  parent.OnMouseWheel(POINT{29, 29}, -120);
  EXPECT_EQ("wheel", probe.slot);
  EXPECT_EQ((POINT{19, 19}), probe.at);

  EXPECT_EQ(1, parent.CanDropFiles(POINT{10, 10}));
  EXPECT_EQ(0, parent.CanDropFiles(POINT{60, 60}));
  // Over an empty place the parent asks the host for the arrow and answers 1 itself. Over the
  // probe the child's answer counts, so the arrow count stays at 1.
  EXPECT_EQ(1, parent.OnSetCursor(POINT{60, 60}));
  EXPECT_EQ(1, host.arrowCursors);
  EXPECT_EQ(1, parent.OnSetCursor(POINT{11, 11}));
  EXPECT_EQ("cursor", probe.slot);
  EXPECT_EQ(1, host.arrowCursors);
}

namespace {
struct Focusable : CMessageSprite {
  explicit Focusable(int f = 1) : focus(f) {}
  int CanFocus() override { return focus; }
  int focus;
};
}  // namespace

TEST(SpriteTree, TabOrderListsFocusableSpritesBeforeTheirDescendants) {
  TestHost host;
  CMessageSprite root;
  // a2 refuses focus but its child a2x accepts it, which shows that a refusal does not cut off the
  // branch.
  Focusable a, a1, a2(0), a2x, p1, h, h1, b;
  CSprite plain;
  Make(root, nullptr, &host, RECT{0, 0, 200, 200});
  Make(a, &root, nullptr, RECT{0, 0, 50, 50});
  Make(a1, &a, nullptr, RECT{0, 0, 10, 10});
  Make(a2, &a, nullptr, RECT{10, 0, 20, 10});
  Make(a2x, &a2, nullptr, RECT{0, 0, 5, 5});
  Make(plain, &root, nullptr, RECT{50, 0, 100, 50});
  Make(p1, &plain, nullptr, RECT{0, 0, 10, 10});
  Make(h, &root, nullptr, RECT{100, 0, 150, 50});
  Make(h1, &h, nullptr, RECT{0, 0, 10, 10});
  Make(b, &root, nullptr, RECT{150, 0, 200, 50});
  h.ShowSprite(0);

  std::vector<CMessageSprite*> order;
  root.CollectFocusable(order);
  // Children are visited in the order they were added, each branch to its end. The plain sprite is
  // not listed but is searched, giving p1, while the hidden h takes h1 out with it.
  EXPECT_EQ((std::vector<CMessageSprite*>{&a, &a1, &a2x, &p1, &b}), order);
}

TEST(SpriteTree, DestroyDeletesOnlyAutoDeleteChildrenAndNothingKeepsADeadSprite) {
  // Static because a local class cannot use an ordinary local variable of the enclosing function.
  // It is reset below, since it keeps its value if the test is repeated in one process.
  static int deleted;
  struct Tracked : CMessageSprite {
    ~Tracked() override { deleted++; }
  };
  deleted = 0;
  TestHost host;
  Tracked kept;
  auto* parent = new CMessageSprite;
  Make(*parent, nullptr, &host, RECT{0, 0, 50, 50});
  auto* owned = new Tracked;
  owned->m_autoDelete = 1;
  Make(*owned, parent, nullptr, RECT{0, 0, 20, 20});
  auto* grand = new Tracked;
  grand->m_autoDelete = 1;
  Make(*grand, owned, nullptr, RECT{0, 0, 5, 5});
  Make(kept, parent, nullptr, RECT{20, 20, 40, 40});
  // Read while the sprites exist; owned is gone by the time its key is checked.
  const int32_t keptKey = kept.m_liveKey, ownedKey = owned->m_liveKey;

  {
    // A child its owner deletes leaves the parent's list at once.
    Tracked temp;
    Make(temp, parent, nullptr, RECT{0, 0, 1, 1});
    ASSERT_EQ(3u, parent->m_children.size());
  }
  EXPECT_EQ(2u, parent->m_children.size());
  EXPECT_EQ(1, deleted);
  // Walks the child list after temp has left it, so a stale entry would be used here.
  parent->Update(1);

  const int32_t parentKey = parent->m_liveKey;
  CSprite* parentAddress = parent;
  delete parent;
  EXPECT_EQ(3, deleted);  // owned and grand
  EXPECT_FALSE(IsLiveKey(parentKey));
  EXPECT_FALSE(IsLiveKey(ownedKey));
  EXPECT_TRUE(IsLiveKey(keptKey));  // ends only when its owner deletes it
  EXPECT_EQ(nullptr, kept.Parent());
  EXPECT_NE(host.forgotten.end(),
            std::find(host.forgotten.begin(), host.forgotten.end(), parentAddress));
  // Matches the four sprites that have ended by now: temp, grand, owned and parent. kept is still
  // alive.
  EXPECT_EQ(4u, host.forgotten.size());
}

TEST(SpriteTree, CoordinatesConvertThroughEveryAncestor) {
  TestHost host;
  CMessageSprite root, child, grand;
  Make(root, nullptr, &host, RECT{10, 20, 110, 120});
  Make(child, &root, nullptr, RECT{5, 5, 50, 50});
  Make(grand, &child, nullptr, RECT{1, 2, 11, 12});
  // The corners add up along the chain: x = 10 + 5 + 1 + 3 = 19 and y = 20 + 5 + 2 + 4 = 31.
  // Rectangles move by the same (16, 27) and keep their size.
  EXPECT_EQ((POINT{19, 31}), grand.ClientToWindowPoint(POINT{3, 4}));
  EXPECT_EQ((POINT{3, 4}), grand.WindowToClientPoint(POINT{19, 31}));
  EXPECT_EQ((RECT{16, 27, 26, 37}), grand.ClientToWindowRect(RECT{0, 0, 10, 10}));
  EXPECT_EQ((RECT{0, 0, 10, 10}), grand.WindowToClientRect(RECT{16, 27, 26, 37}));
}

TEST(SpriteTree, ActiveStateGoesToTheActiveChildOrToEveryMessageChild) {
  TestHost host;
  CMessageSprite parent, m1, m2;
  CSprite plain;
  Make(parent, nullptr, &host, RECT{0, 0, 30, 10});
  Make(m1, &parent, nullptr, RECT{0, 0, 10, 10});
  Make(plain, &parent, nullptr, RECT{10, 0, 20, 10});
  Make(m2, &parent, nullptr, RECT{20, 0, 30, 10});
  m1.m_fullRedraw = 0;
  EXPECT_EQ(1, parent.SetActiveState(1));
  EXPECT_EQ(1, m1.m_state);
  EXPECT_EQ(1, m2.m_state);
  EXPECT_EQ(1, m1.m_fullRedraw);
  // The index counts plain sprites too: m1 is 0, plain is 1 and m2 is 2.
  EXPECT_EQ(2, parent.m_activeChild);  // the last message-sprite child
  parent.m_activeChild = 0;
  parent.SetActiveState(2);
  EXPECT_EQ(2, m1.m_state);
  EXPECT_EQ(1, m2.m_state);
  // A value the test never passes to SetActiveState: if the repeated call were handed on, m1 would
  // be back at 2.
  m1.m_state = 7;
  parent.SetActiveState(2);  // unchanged: not passed on again
  EXPECT_EQ(7, m1.m_state);
}
