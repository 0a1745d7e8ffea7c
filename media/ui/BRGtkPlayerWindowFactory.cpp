/*
 * Connects the toolkit-independent player code to the GTK windows. install() registers a shared
 * factory and the maker of video engines. The make methods build a window controller and give out
 * only its handle; the other methods turn a handle back into a controller through
 * BRPlayerWindowController::fromHandle() and do nothing when that yields none.
 */
#include "media/ui/BRGtkPlayerWindowFactory.h"

#include "media/BRMoviePlayerController.h"
#include "media/BRVlcVideoEngine.h"
#include "media/ui/BRMoviePlayerWindowController.h"
#include "media/ui/BRMusicWindowController.h"
#include "media/ui/BRVideoFrameView.h"

void BRGtkPlayerWindowFactory::install() {
    BRPlayerWindowFactory::setShared(std::make_shared<BRGtkPlayerWindowFactory>());
    // The video engine on libvlc, its frames drawn by the one video view.
    BRMoviePlayerController::setVideoEngineFactory([]() -> std::shared_ptr<BRVideoEngine> {
        auto engine = BRVlcVideoEngine::create();
        // Every engine made here draws into the same shared view. When create() gives no engine,
        // the null pointer is passed on to the caller.
        if (engine) engine->setFrameSink(&BRVideoFrameView::shared());
        return engine;
    });
}

BRPlayerWindowFactory::WindowHandle BRGtkPlayerWindowFactory::makeMovieWindow(const Models& movies,
                                                                              int64_t index) {
    return BRMoviePlayerWindowController::initWithMovies(movies, index)->handle();
}

BRPlayerWindowFactory::WindowHandle BRGtkPlayerWindowFactory::makeMusicWindow(const Models& musics,
                                                                              int64_t index) {
    return BRMusicWindowController::initWithMusics(musics, index)->handle();
}

void BRGtkPlayerWindowFactory::playMovies(WindowHandle window, const Models& movies,
                                          int64_t index) {
    // The cast makes the handle's kind matter: a music window's handle is ignored here, as a movie
    // window's is in playMusics(). A null result of fromHandle() also ends as a null cast.
    if (auto* movie = dynamic_cast<BRMoviePlayerWindowController*>(
            BRPlayerWindowController::fromHandle(window))) {
        movie->playMovies(movies, index);
    }
}

void BRGtkPlayerWindowFactory::playMusics(WindowHandle window, const Models& musics,
                                          int64_t index) {
    if (auto* music =
            dynamic_cast<BRMusicWindowController*>(BRPlayerWindowController::fromHandle(window))) {
        music->playMusics(musics, index);
    }
}

void BRGtkPlayerWindowFactory::presentWindow(WindowHandle window) {
    // Presenting and closing need only the common base class, so handles of both window kinds work
    // without a cast.
    if (auto* controller = BRPlayerWindowController::fromHandle(window)) {
        controller->window().present();
    }
}

void BRGtkPlayerWindowFactory::closeWindow(WindowHandle window) {
    if (auto* controller = BRPlayerWindowController::fromHandle(window)) {
        controller->window().close();
    }
}
