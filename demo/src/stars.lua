-- Falling stars: a new one now and then; the ship catches those it touches.

Stars = { list = {}, untilNext = 0, size = 32 }

local function overlaps(star, ship)
  return star.x < ship.x + ship.size and ship.x < star.x + Stars.size
     and star.y < ship.y + ship.size and ship.y < star.y + Stars.size
end

-- Moves the stars; the number caught this frame.
function Stars.update(dt, ship)
  Stars.untilNext = Stars.untilNext - dt
  if Stars.untilNext <= 0 then
    Stars.untilNext = 0.6 + math.random() * 0.8
    table.insert(Stars.list, { x = math.random(0, 1280 - Stars.size), y = 40, speed = math.random(90, 200) })
  end
  local caught = 0
  for i = #Stars.list, 1, -1 do
    local star = Stars.list[i]
    star.y = star.y + star.speed * dt
    if overlaps(star, ship) then
      caught = caught + 1
      table.remove(Stars.list, i)
    elseif star.y > 704 then
      table.remove(Stars.list, i)
    end
  end
  return caught
end

function Stars.draw()
  for _, star in ipairs(Stars.list) do
    DrawImage(math.floor(star.x), math.floor(star.y), "star.png")
  end
end
