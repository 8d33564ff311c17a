-- The player's ship: the arrow keys move it, the screen's edges hold it.

Ship = { x = 616, y = 560, size = 48, speed = 320 }

function Ship.update(dt)
  local dx, dy = 0, 0
  if KeyCheck(LEFT) then dx = dx - 1 end
  if KeyCheck(RIGHT) then dx = dx + 1 end
  if KeyCheck(UP) then dy = dy - 1 end
  if KeyCheck(DOWN) then dy = dy + 1 end
  Ship.x = math.max(0, math.min(1280 - Ship.size, Ship.x + dx * Ship.speed * dt))
  Ship.y = math.max(40, math.min(704 - Ship.size, Ship.y + dy * Ship.speed * dt))
end

function Ship.draw()
  -- Positions are whole pixels: the host reads a fraction as no number.
  DrawImage(math.floor(Ship.x), math.floor(Ship.y), "ship.png")
end
