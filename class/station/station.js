// The page's side of the class's station (class/station/main.cpp): what the
// program asks of the page and tells it, through the object the trainee's
// page (class/web/trainee.js) hands the module as Module.kelvaroClass:
//
//   exercise   the exercise's text, as bytes
//   held       whether the station's clock is held; wake() lets the
//              sleeping program see a change (set here, for the page)
//   commands   the instructor's commands waiting, {id, kind, text}, kind 1
//              freeze, 2 thaw, 3 trigger, 4 tell, 5 end
//   clock(line), input(object), digest(object), shown(object),
//   finished(debrief), failed(why)
//              what the program tells, as it happens
mergeInto(LibraryManager.library, {
  kelvaroClassExerciseSize: function() {
    return Module.kelvaroClass.exercise.length;
  },

  kelvaroClassExercise: function(bytes) {
    HEAPU8.set(Module.kelvaroClass.exercise, bytes);
  },

  // Asked at every wait of the paced clock; the page changes its answer
  // from its own handlers, outside the program, and wakes it.
  kelvaroClassHeld__deps: ['$kelvaroPage'],
  kelvaroClassHeld: function() {
    var link = Module.kelvaroClass;
    if (!link.wake)
      link.wake = function() { kelvaroPage.wake(); };
    return link.held ? 1 : 0;
  },

  kelvaroClassClock: function(line) {
    Module.kelvaroClass.clock(UTF8ToString(line));
  },

  kelvaroClassInput: function(json) {
    Module.kelvaroClass.input(JSON.parse(UTF8ToString(json)));
  },

  kelvaroClassDigest: function(tick, clock, time, tags, final) {
    var values = [];
    for (var i = 0; i < 20; ++i)
      values.push(HEAPF64[(tags >> 3) + i]);
    Module.kelvaroClass.digest({tick: tick, clock: clock, time: time, tags: values, final: final !== 0});
  },

  kelvaroClassCommand: function(id, kind, text, size) {
    var command = Module.kelvaroClass.commands.shift();
    if (!command)
      return 0;
    HEAPF64[id >> 3] = command.id;
    HEAP32[kind >> 2] = command.kind;
    stringToUTF8(command.text || '', text, size);
    return 1;
  },

  kelvaroClassShown: function(json) {
    Module.kelvaroClass.shown(JSON.parse(UTF8ToString(json)));
  },

  kelvaroClassFinished: function(json) {
    Module.kelvaroClass.finished(JSON.parse(UTF8ToString(json)));
  },

  kelvaroClassFailed: function(why) {
    Module.kelvaroClass.failed(UTF8ToString(why));
  }
});
