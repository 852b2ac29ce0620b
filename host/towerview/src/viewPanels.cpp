#include "viewPanels.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "rxKernel.h"
#include "saveFile.h"
#include "viewGrid.h"
#include "viewLayout.h"

namespace towerview {
namespace {

// The panels keep their size; only the console's lines and the towers' list scroll.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse;

// Places the panel for this frame and begins it (ImGui::Begin's answer). It is put where its
// corner says when it first shows and whenever the window's size changes, and brought back
// when it stands outside the window; between those the user may drag it, and it then keeps
// its new distance from its corner.
bool BeginPanel(const char* name, const PanelSpot& spot, PanelPlace& place, int width, int height) {
  if (!place.placed) {
    place.dx = spot.dx;
    place.dy = spot.dy;
  }
  const PanelRect wanted = RectAt(spot, place.dx, place.dy, width, height);
  const PanelRect kept = RectAt({Corner::kTopLeft, 0, 0, spot.width, spot.height}, place.x, place.y, width, height);
  const bool resized = width != place.windowW || height != place.windowH;
  const bool outside = kept.x != place.x || kept.y != place.y;
  const bool put = !place.placed || resized || outside;
  if (put) ImGui::SetNextWindowPos(ImVec2(wanted.x, wanted.y), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(spot.width, spot.height), ImGuiCond_Always);
  const bool open = ImGui::Begin(name, nullptr, kPanelFlags);
  const ImVec2 at = ImGui::GetWindowPos();
  // Dragged with the mouse: its distance from its own corner from now on. (The panels' library
  // moves a panel of its own accord too, to keep it on a display that shrank.)
  if (!put && (at.x != place.x || at.y != place.y) && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    place.dx = spot.corner == Corner::kTopRight ? w - at.x - spot.width : at.x;
    place.dy = spot.corner == Corner::kBottomLeft ? h - at.y - spot.height : at.y;
  }
  place.placed = true;
  place.x = at.x;
  place.y = at.y;
  place.windowW = width;
  place.windowH = height;
  return open;
}

const ImVec4 kUrgent(1.0f, 0.35f, 0.3f, 1.0f);

// A panel's request the scene refused: told and counted as a failed console line is.
void Refused(ViewState& s, const std::string& error) {
  ++s.errors;
  std::printf("error: %s\n", error.c_str());
  s.log.Add("error: " + error, true);
}

int HistoryCallback(ImGuiInputTextCallbackData* data) {
  auto* history = static_cast<History*>(data->UserData);
  if (data->EventFlag != ImGuiInputTextFlags_CallbackHistory) return 0;
  const std::string text = data->EventKey == ImGuiKey_UpArrow ? history->Older() : history->Newer();
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, text.c_str());
  return 0;
}

void ConsolePanel(ViewState& s, int width, int height) {
  if (!BeginPanel("Console", kConsoleSpot, s.consolePlace, width, height)) {
    ImGui::End();
    return;
  }
  const float inputHeight = ImGui::GetFrameHeightWithSpacing();
  ImGui::BeginChild("lines", ImVec2(0, -inputHeight), false, ImGuiWindowFlags_HorizontalScrollbar);
  const auto& lines = s.log.Lines();
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(lines.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const LogLine& line = lines[static_cast<size_t>(i)];
      if (line.urgent) ImGui::PushStyleColor(ImGuiCol_Text, kUrgent);
      ImGui::TextUnformatted(line.text.c_str());
      if (line.urgent) ImGui::PopStyleColor();
    }
  }
  // New output scrolls the view to the newest line.
  if (s.logShown != s.log.Generation()) {
    ImGui::SetScrollHereY(1.0f);
    s.logShown = s.log.Generation();
  }
  ImGui::EndChild();
  ImGui::PushItemWidth(-1);
  if (s.focusConsole) {
    ImGui::SetKeyboardFocusHere();
    s.focusConsole = false;
  }
  if (ImGui::InputText("##line", s.input, sizeof s.input,
                       ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackHistory, HistoryCallback,
                       &s.history)) {
    const std::string line = s.input;
    s.input[0] = '\0';
    s.history.Add(line);
    if (!line.empty() && !RunConsoleLine(*s.console, line, &s.log)) s.quit = true;
    // The console keeps the keyboard for the next line: what is typed meanwhile waits for it,
    // rather than reaching the camera in the frames it takes to give it back.
    ImGui::SetKeyboardFocusHere(-1);
    s.consoleOpening = kConsoleOpening;
  }
  s.consoleTyping = ImGui::IsItemActive();
  ImGui::PopItemWidth();
  ImGui::End();
}

void TowersPanel(ViewState& s, int width, int height) {
  // The actors' own words: the tower's, or any other plug-in's. One panel whatever its title.
  const bool tower = s.scene->IsTower();
  const char* speedName = tower ? "rotor speed" : "joint 1 speed";
  if (!BeginPanel(tower ? "Towers###actors" : "Actors###actors", kTowersSpot, s.towersPlace, width, height)) {
    ImGui::End();
    return;
  }
  const auto& towers = s.scene->Towers();
  ImGui::TextUnformatted(s.scene->Count(towers.size()).c_str());
  if (ImGui::BeginTable("towers", 5,
                        ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_BordersInnerV |
                            ImGuiTableFlags_SizingFixedFit,
                        ImVec2(0, s.selected >= 0 ? -4.5f * ImGui::GetFrameHeightWithSpacing() : 0))) {
    ImGui::TableSetupScrollFreeze(0, 1);
    // Each column as wide as its widest value can be.
    const auto column = [](const char* name, const char* widest) {
      ImGui::TableSetupColumn(name, ImGuiTableColumnFlags_WidthFixed,
                              std::max(ImGui::CalcTextSize(name).x, ImGui::CalcTextSize(widest).x));
    };
    column("id", "1000000");
    column("position", "-24975.0 -0.0 -24975.0");
    column("level", "31");
    column("draws", "2");
    column(speedName, "-90.0");
    ImGui::TableHeadersRow();
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(towers.size()));
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const towerhost::Tower& t = towers[static_cast<size_t>(i)];
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        char id[32];
        std::snprintf(id, sizeof id, "%d", t.id);
        if (ImGui::Selectable(id, t.id == s.selected, ImGuiSelectableFlags_SpanAllColumns))
          s.selected = t.id == s.selected ? -1 : t.id;
        ImGui::TableNextColumn();
        ImGui::Text("%.1f %.1f %.1f", static_cast<double>(t.position.x), static_cast<double>(t.position.y),
                    static_cast<double>(t.position.z));
        ImGui::TableNextColumn();
        if (towerhost::Scene::Level(t) >= 0) ImGui::Text("%d", towerhost::Scene::Level(t));
        else ImGui::TextUnformatted("-");
        ImGui::TableNextColumn();
        ImGui::Text("%zu", t.draws);
        ImGui::TableNextColumn();
        ImGui::Text("%.1f", static_cast<double>(t.rotorSpeed));
      }
    }
    ImGui::EndTable();
  }
  towerhost::Tower* t = s.selected >= 0 ? s.scene->Find(s.selected) : nullptr;
  if (t) {
    ImGui::Text("%s %d", s.scene->Noun(), t->id);
    // Typed values reach any float (a ctrl-click takes text): the scene judges each change
    // as it judges a loaded tower, and one it refuses leaves the tower as it was.
    MXVECTOR3 position = t->position;
    float yaw = t->yaw, speed = t->rotorSpeed;
    ImGui::PushItemWidth(kSliderWidth);
    bool changed = ImGui::DragFloat3("position", &position.x, 0.25f);
    changed |= ImGui::DragFloat("turn (degrees)", &yaw, 1.0f, -360.0f, 360.0f);
    changed |= ImGui::DragFloat((std::string(speedName) + " (degrees per frame)").c_str(), &speed, 0.25f, -90.0f, 90.0f);
    ImGui::PopItemWidth();
    std::string error;
    if (changed && !s.scene->Change(t->id, position, yaw, speed, &error)) Refused(s, error);
    if (ImGui::Button("remove")) {
      RunConsoleLine(*s.console, "remove " + std::to_string(t->id), &s.log);
      s.selected = -1;
    }
  } else {
    s.selected = -1;
  }
  ImGui::End();
}

void SettingsPanel(ViewState& s, int width, int height) {
  if (!BeginPanel("Settings", kSettingsSpot, s.settingsPlace, width, height)) {
    ImGui::End();
    return;
  }
  if (const kivVariable* range = kivConsole_FindVar("LOD_range")) {
    float value = range->value;
    ImGui::PushItemWidth(kSliderWidth);
    // Each change goes through the console as a typed line would, echo included.
    if (ImGui::SliderFloat("LOD_range", &value, kLodRangeMin, kLodRangeMax, "%.1f")) {
      char line[64];
      std::snprintf(line, sizeof line, "LOD_range %.1f", static_cast<double>(value));
      RunConsoleLine(*s.console, line, &s.log);
    }
    ImGui::PopItemWidth();
  }
  ImGui::Checkbox("pause", &s.paused);
  ImGui::SameLine();
  if (ImGui::Button("single step")) {
    s.paused = true;
    s.stepOnce = true;
  }
  float timeScale = s.timeScale;
  ImGui::PushItemWidth(kSliderWidth);
  const bool scaled = ImGui::SliderFloat("time scale", &timeScale, 0.0f, 4.0f, "%.2f");
  ImGui::PopItemWidth();
  if (scaled) {
    std::string error;
    if (s.scene->SetTimeScale(timeScale, &error)) s.timeScale = timeScale;
    else Refused(s, error);
  }
  ImGui::Checkbox("path camera (P)", &s.pathMode);
  ImGui::SameLine();
  if (ImGui::Checkbox("vsync", &s.vsync)) s.vsyncChanged = true;
  ImGui::PushItemWidth(kSliderWidth / 2);
  ImGui::InputInt("##count", &s.spawnCount);
  ImGui::PopItemWidth();
  s.spawnCount = std::clamp(s.spawnCount, 1, static_cast<int>(towerhost::kMaxTowers));
  ImGui::SameLine();
  if (ImGui::Button("spawn in a grid")) {
    // Told and counted as a failed console line is.
    std::string error;
    if (SpawnGrid(*s.scene, s.spawnCount, &error)) {
      const std::string message = "spawned " + s.scene->Count(static_cast<size_t>(s.spawnCount)) + " in a grid";
      std::printf("%s\n", message.c_str());
      s.log.Add(message, false);
    } else {
      Refused(s, error);
    }
  }
  ImGui::End();
}

void FramePanel(ViewState& s, int width, int height) {
  if (!BeginPanel("Frame", kFrameSpot, s.framePlace, width, height)) {
    ImGui::End();
    return;
  }
  const size_t towers = s.scene->Towers().size();
  ImGui::Text("frame %d, %.1f ms", s.frameDrawn, s.frameMs);
  ImGui::Text("plug-in calls: %.3f ms, %.2f us per %s", s.stepMs,
              towers ? s.stepMs * 1000.0 / static_cast<double>(towers) : 0.0, s.scene->Noun());
  ImGui::Text("draws: %zu (%s), %zu triangles", s.stats.draws,
              s.stats.draws >= s.instancedFrom ? "instanced" : "one by one", s.stats.triangles);
  float values[FrameHistory::kFrames];
  const size_t count = s.fps.count;
  for (size_t i = 0; i < count; ++i)
    values[i] = s.fps.framesPerSecond[(s.fps.next + FrameHistory::kFrames - count + i) % FrameHistory::kFrames];
  char label[32];
  std::snprintf(label, sizeof label, "%.0f fps", count ? static_cast<double>(values[count - 1]) : 0.0);
  ImGui::PlotLines("##fps", values, static_cast<int>(count), 0, label, 0.0f, FLT_MAX,
                   ImVec2(ImGui::GetContentRegionAvail().x, 50));
  ImGui::End();
}

void MathPanel(ViewState& s, int width, int height) {
  if (!BeginPanel("Math", kMathSpot, s.mathPlace, width, height)) {
    ImGui::End();
    return;
  }
  ImGui::TextUnformatted(s.routines.empty() ? "no routine set chosen yet" : s.routines.c_str());
  ImGui::End();
}

}  // namespace

void FrameHistory::Add(float value) {
  framesPerSecond[next] = value;
  next = (next + 1) % kFrames;
  count = std::min(count + 1, kFrames);
}

void DrawPanels(ViewState& state, int width, int height) {
  FramePanel(state, width, height);
  MathPanel(state, width, height);
  TowersPanel(state, width, height);
  SettingsPanel(state, width, height);
  ConsolePanel(state, width, height);
}

}  // namespace towerview
