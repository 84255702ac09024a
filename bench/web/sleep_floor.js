// The page's side of sleep_floor.c: the sleep as platform/web/page.js
// sleeps, and the count of wakes that bench/floors.mjs checks.
mergeInto(LibraryManager.library, {
  floorSleep: function(timeout) {
    return Asyncify.handleSleep(function(wakeUp) {
      setTimeout(function() {
        window.floorWakes = (window.floorWakes || 0) + 1;
        wakeUp(0);
      }, Math.ceil(timeout));
    });
  }
});
