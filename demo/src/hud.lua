-- Text over the game: the score and the keys.

Hud = { score = 0 }

function Hud.draw(game)
  DrawString(16, 12, "Stars caught: " .. Hud.score, 255, 220, 80)
  if game.released then
    DrawString(16, 680, "Esc: images and sounds released. Close the window to quit.", 255, 120, 120)
  else
    DrawString(16, 680, "Arrows: move   Space: sound   Esc: release resources", 200, 210, 230)
  end
end
