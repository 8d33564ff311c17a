-- Star catcher: the game's frame. The other scripts define Ship, Stars and
-- Hud; this one only uses them from THINK_HOOK, so the order in which the
-- host runs the scripts does not matter.

UseIt(
  "resources/image/sky.png",
  "resources/image/ship.png",
  "resources/image/star.png",
  "resources/sound/music.ogg",
  "resources/sound/pickup.wav",
  "resources/sound/jingle.opus"
)

Game = { started = false, released = false, escHeld = false, time = 0 }

function THINK_HOOK(dt)
  if not Game.started then
    Game.started = true
    PlaySoundHandle("music.ogg", PLAY_LOOP)
  end
  Game.time = Game.time + dt

  -- Esc once: every image and sound is deleted for the rest of the run.
  local esc = KeyCheck(KEY_ESC)
  if esc and not Game.escHeld and not Game.released then
    Escape()
    Game.released = true
  end
  Game.escHeld = esc

  if KeyCheck(KEY_SPACE) and not Game.spaceHeld then
    PlaySoundHandle("pickup.wav", PLAY_BACKGROUND)
  end
  Game.spaceHeld = KeyCheck(KEY_SPACE)

  Ship.update(dt)
  local caught = Stars.update(dt, Ship)
  if caught > 0 then
    Hud.score = Hud.score + caught
    PlaySoundHandle("pickup.wav", PLAY_BACKGROUND)
    if Hud.score % 5 == 0 then PlaySoundHandle("jingle.opus", PLAY_BACKGROUND) end
  end

  DrawImage(0, 0, "sky.png")
  Stars.draw()
  Ship.draw()
  Hud.draw(Game)
end
